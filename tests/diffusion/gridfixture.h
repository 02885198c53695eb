#pragma once
// Small hand-built grids for the diffusion tests: an octree refined to the
// finest depth where a predicate wants it, one shared float pair per grid
// point, and the band collected over it.

#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "tests/common/octreefixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace gridfixture {

// Vertex codes of a grid point (location code units).
struct Point {
  int32_t x, y, z;
};

using Want = std::function<bool(const OctreeNode*)>;
using Value = std::function<float(Point)>;

using octreefixture::forEach;

inline Point cornerPoint(const OctreeNode* n, int c) {
  const int32_t s = int32_t(1) << n->level;
  return {n->x + ((c & 1) ? s : 0), n->y + ((c & 2) ? s : 0), n->z + ((c & 4) ? s : 0)};
}

// Root cube of edge 2 around the origin, refined where want says so.
inline std::unique_ptr<Octree> make(int depth, const Want& want, const Value& value) {
  auto t = octreefixture::make(depth);
  octreefixture::subdivide(*t, t->root, want);
  octreefixture::fillCorners(*t, [&](uint32_t x, uint32_t y, uint32_t z) {
    return value({int32_t(x), int32_t(y), int32_t(z)});
  });
  return t;
}

// Code step of a finest cell.
inline int32_t finestStep(const Octree& t) { return int32_t(1) << (t.rootLevel - t.depth); }

// True when the node's cell overlaps the box [lo, hi) given in finest cells.
inline Want overlaps(int depth, Point lo, Point hi) {
  const int32_t s = int32_t(1) << (15 - depth);
  return [=](const OctreeNode* n) {
    const int32_t e = int32_t(1) << n->level;
    return n->x < hi.x * s && n->x + e > lo.x * s && n->y < hi.y * s && n->y + e > lo.y * s && n->z < hi.z * s &&
           n->z + e > lo.z * s;
  };
}

// The finest cell with minimum corner (i, j, k) in finest cells, or null.
inline OctreeNode* finestAt(Octree& t, int i, int j, int k) {
  const int32_t s = finestStep(t);
  CellDescriptor d;
  const float p[3] = {(i * s + s / 2) / t.codeScale, (j * s + s / 2) / t.codeScale, (k * s + s / 2) / t.codeScale};
  if (!t.locate(p, d) || d.node->level != t.rootLevel - t.depth) return nullptr;
  return d.node;
}

inline std::vector<OctreeNode*> allNodes(Octree& t) {
  std::vector<OctreeNode*> out;
  forEach(t.root, [&](OctreeNode* n) { out.push_back(n); });
  return out;
}

// Signed distance, in finest cells, to a sphere of radius r cells around the
// centre of the cube.
inline Value sphereField(int depth, double r) {
  const double s = double(1 << (15 - depth)), c = 16384.0;
  return [=](Point p) {
    const double dx = (p.x - c) / s, dy = (p.y - c) / s, dz = (p.z - c) / s;
    return float(std::sqrt(dx * dx + dy * dy + dz * dz) - r);
  };
}

// Refines the cells within `width` cells of that sphere whose lowest z lies
// below capZ cells from the centre: the band of a sphere with its top cut off.
inline Want sphereBand(int depth, double r, double width, double capZ) {
  const double s = double(1 << (15 - depth)), c = 16384.0;
  return [=](const OctreeNode* n) {
    const double e = double(1 << n->level) / s;
    double lo2 = 0, hi2 = 0;
    const double mins[3] = {(n->x - c) / s, (n->y - c) / s, (n->z - c) / s};
    for (double m : mins) {
      const double a = m, b = m + e;
      const double nearest = a > 0 ? a : (b < 0 ? b : 0.0);
      lo2 += nearest * nearest;
      hi2 += std::max(a * a, b * b);
    }
    return std::sqrt(lo2) < r + width && std::sqrt(hi2) > r - width && mins[2] < capZ;
  };
}

}  // namespace gridfixture
