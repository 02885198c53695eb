#pragma once
// Hand-built grids for the reconstruction tests: an octree subdivided
// uniformly to its depth whose shared corners hold an analytic field, every
// cell marked complete. The root cube is dyadic (centre 0, half size a power
// of two), so cells compute bit-identical positions for a shared vertex.

#include "distancefield/octree.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace fieldgrid {

using Field = std::function<float(const Vector3D&)>;

inline void subdivide(Octree& t, OctreeNode* node) {
  const int depth = t.rootLevel - node->level;
  if (depth >= t.depth) {
    node->state = FinestLeaf;
    return;
  }
  node->createChildren();
  node->state = Interior;
  t.maxDepthReached = std::max(t.maxDepthReached, depth + 1);
  for (int i = 0; i < 8; ++i) subdivide(t, node->children[i]);
}

inline void forEach(OctreeNode* n, const std::function<void(OctreeNode*)>& f) {
  f(n);
  if (n->children)
    for (int i = 0; i < 8; ++i) forEach(n->children[i], f);
}

// World position of a vertex given in location codes.
inline Vector3D vertexPosition(const Octree& t, uint32_t x, uint32_t y, uint32_t z) {
  return t.toWorld(Vector3D(x / t.codeScale, y / t.codeScale, z / t.codeScale));
}

inline std::unique_ptr<Octree> make(int depth, const Field& field, float halfSize = 1.0f, float bandCells = 4.0f) {
  auto t = std::make_unique<Octree>();
  t->initialise(16);
  t->depth = depth;
  t->halfSize = halfSize;
  t->cellSize[0] = 2.0f * halfSize;
  for (int i = 1; i < 16; ++i) t->cellSize[i] = t->cellSize[i - 1] * 0.5f;
  t->narrowBandDistance = bandCells * t->cellSize[depth];
  t->root = new OctreeNode;
  t->root->level = static_cast<int16_t>(t->rootLevel);
  t->descriptorPool = new NodeStack(32, true);
  subdivide(*t, t->root);
  std::map<uint64_t, float*> byPoint;
  forEach(t->root, [&](OctreeNode* n) {
    const uint32_t s = 1u << n->level;
    for (int c = 0; c < 8; ++c) {
      const uint32_t x = n->x + ((c & 1) ? s : 0), y = n->y + ((c & 2) ? s : 0), z = n->z + ((c & 4) ? s : 0);
      const uint64_t key = (uint64_t(x) << 40) | (uint64_t(y) << 20) | z;
      auto it = byPoint.find(key);
      if (it == byPoint.end()) it = byPoint.emplace(key, t->allocateCorner(field(vertexPosition(*t, x, y, z)))).first;
      n->cornerValues[c] = it->second;
    }
    n->complete = 1;
  });
  return t;
}

inline Field sphere(float radius, Vector3D centre = Vector3D()) {
  return [=](const Vector3D& p) { return (p - centre).getLength() - radius; };
}

// Around the z axis.
inline Field torus(float major, float minor) {
  return [=](const Vector3D& p) {
    const float ring = std::sqrt(p.x * p.x + p.y * p.y) - major;
    return std::sqrt(ring * ring + p.z * p.z) - minor;
  };
}

inline Field plane(float height) {
  return [=](const Vector3D& p) { return p.z - height; };
}

// A single-cell grid (the root is the finest cell) with the given corner values.
inline std::unique_ptr<Octree> singleCell(const float values[8]) {
  auto t = make(0, [](const Vector3D&) { return 1.0f; });
  for (int c = 0; c < 8; ++c) *t->root->cornerValues[c] = values[c];
  return t;
}

}  // namespace fieldgrid
