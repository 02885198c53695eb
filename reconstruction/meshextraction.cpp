#include "reconstruction/meshextraction.h"

#include "reconstruction/marchingcubes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>
#include <unordered_map>

namespace {

// Vertex codes are at most 2^15 per axis: 16 bits each, two bits below for
// the edge's axis (3 marks a point that sits on the vertex itself).
uint64_t pointKey(uint32_t x, uint32_t y, uint32_t z, uint32_t axis) {
  return (static_cast<uint64_t>(x) << 34) | (static_cast<uint64_t>(y) << 18) | (static_cast<uint64_t>(z) << 2) | axis;
}

class Extractor {
public:
  Extractor(const Octree& t, const MeshExtractionParams& p, TriangleMesh& m) : octree(t), params(p), mesh(m) {}

  // Pre-order, children in octant order: the writer's cell order. before is
  // the share of the root's volume that comes before node.
  void walk(OctreeNode* node, int depth, double before = 0.0) {
    if (params.progress && depth <= ProgressDepth && !report(before)) return;
    if (!node->children) {
      CellDescriptor d;
      d.node = node;
      d.depth = depth;
      if (isExtractableCell(octree, d)) polygonize(d);
      return;
    }
    const double eighth = std::ldexp(1.0, -3 * (depth + 1));
    for (int i = 0; i < 8 && !overflow && !cancelled; ++i)
      if (node->children[i]) walk(node->children[i], depth + 1, before + i * eighth);
  }

  // The last report, of the whole walk.
  bool finish() { return !params.progress || (!cancelled && report(1.0, true)); }

  bool overflow = false;
  bool cancelled = false;

private:
  // Nodes up to this depth report: 8^4 steps.
  static constexpr int ProgressDepth = 4;

  bool report(double share, bool last = false) {
    if (cancelled) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!last && share < reported + 0.01 && now - reportedAt < std::chrono::milliseconds(100)) return true;
    reported = std::max(reported, std::min(share, 1.0));
    reportedAt = now;
    cancelled = !params.progress(reported);
    return !cancelled;
  }

  double reported = 0.0;
  std::chrono::steady_clock::time_point reportedAt = std::chrono::steady_clock::now();

  uint32_t pointIndex(uint64_t key, const Vector3D& p, bool filled) {
    const auto [it, inserted] = points.emplace(key, static_cast<uint32_t>(mesh.vertices.size()));
    if (inserted) {
      if (mesh.vertices.size() >= std::numeric_limits<uint32_t>::max()) {
        overflow = true;
        return 0;
      }
      mesh.vertices.push_back(p);
      if (params.filledCell) mesh.filled.push_back(filled ? 1 : 0);
    } else if (filled) {
      mesh.filled[it->second] = 1;
    }
    return it->second;
  }

  void polygonize(const CellDescriptor& d) {
    const OctreeNode& n = *d.node;
    float values[8];
    for (int i = 0; i < 8; ++i) values[i] = *n.cornerValue(i);
    CellPolygons cell;
    polygonizeCell(values, params.iso, cell);
    if (cell.m == 0) return;
    Vector3D corner[8];
    cellCornerPositions(octree, d, corner);
    const bool filled = params.filledCell && params.filledCell(n);
    const uint32_t size = 1u << n.level;
    auto code = [&](int c, uint32_t out[3]) {
      out[0] = n.x + ((c & 1) ? size : 0);
      out[1] = n.y + ((c & 2) ? size : 0);
      out[2] = n.z + ((c & 4) ? size : 0);
    };
    uint32_t index[12];
    for (int k = 0; k < cell.n; ++k) {
      const int lo = cell.lower[k], hi = cell.higher[k];
      const Vector3D p = corner[hi] * cell.t[k] + corner[lo] * (1.0f - cell.t[k]);
      uint32_t c[3];
      uint32_t axis;
      if (p == corner[lo] || p == corner[hi]) {
        code(p == corner[lo] ? lo : hi, c);
        axis = 3;
      } else {
        code(lo, c);
        const int bit = lo ^ hi;
        axis = bit == 1 ? 0 : bit == 2 ? 1 : 2;
      }
      index[k] = pointIndex(pointKey(c[0], c[1], c[2], axis), p, filled);
      if (overflow) return;
    }
    for (int j = 0; j < cell.m; ++j) {
      const int* tri = cell.triangles + 3 * j;
      // The writer's order: table order reversed.
      const std::array<uint32_t, 3> t = {index[tri[2]], index[tri[1]], index[tri[0]]};
      if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
      const Vector3D& a = mesh.vertices[t[0]];
      // Three distinct points on a line; not seen in practice, kept out all the same.
      if (Vector3D::crossProduct(mesh.vertices[t[1]] - a, mesh.vertices[t[2]] - a).getSquaredLength() == 0.0f) continue;
      mesh.triangles.push_back(t);
    }
  }

  const Octree& octree;
  const MeshExtractionParams& params;
  TriangleMesh& mesh;
  std::unordered_map<uint64_t, uint32_t> points;
};

// Points whose every triangle collapsed.
void dropUnused(TriangleMesh& mesh) {
  std::vector<uint32_t> remap(mesh.vertices.size(), UINT32_MAX);
  for (const auto& t : mesh.triangles)
    for (uint32_t v : t) remap[v] = 0;
  uint32_t next = 0;
  for (size_t i = 0; i < remap.size(); ++i) {
    if (remap[i] == UINT32_MAX) continue;
    remap[i] = next;
    mesh.vertices[next] = mesh.vertices[i];
    if (!mesh.filled.empty()) mesh.filled[next] = mesh.filled[i];
    ++next;
  }
  if (next == mesh.vertices.size()) return;
  mesh.vertices.resize(next);
  if (!mesh.filled.empty()) mesh.filled.resize(next);
  for (auto& t : mesh.triangles)
    for (uint32_t& v : t) v = remap[v];
}

}  // namespace

bool extractMesh(const Octree& octree, const MeshExtractionParams& params, TriangleMesh& mesh, QString* error) {
  mesh = TriangleMesh();
  if (!std::isfinite(params.iso)) {
    if (error) *error = QString("iso %1 must be a finite number").arg(params.iso);
    return false;
  }
  if (!octree.root) {
    if (!params.progress || params.progress(1.0)) return true;
    if (error) *error = "cancelled";
    return false;
  }
  Extractor extractor(octree, params, mesh);
  extractor.walk(octree.root, 0);
  if (!extractor.overflow && !extractor.finish()) {
    mesh = TriangleMesh();
    if (error) *error = "cancelled";
    return false;
  }
  if (extractor.overflow) {
    mesh = TriangleMesh();
    if (error) *error = QString("more than %1 mesh vertices").arg(std::numeric_limits<uint32_t>::max());
    return false;
  }
  dropUnused(mesh);
  return true;
}
