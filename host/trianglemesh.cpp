#include "host/trianglemesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace {

uint64_t edgeKey(uint32_t a, uint32_t b) {
  return (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
}

uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// For every undirected edge, how many triangles use it and the first of them.
struct EdgeUse {
  uint32_t count = 0;
  uint32_t first = 0;
};

std::unordered_map<uint64_t, EdgeUse> edgeUses(const TriangleMesh& mesh) {
  std::unordered_map<uint64_t, EdgeUse> edges;
  edges.reserve(mesh.triangles.size() * 2);
  for (size_t t = 0; t < mesh.triangles.size(); ++t) {
    const auto& tri = mesh.triangles[t];
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = tri[e], b = tri[(e + 1) % 3];
      if (a == b) continue;
      EdgeUse& use = edges[edgeKey(a, b)];
      if (use.count++ == 0) use.first = static_cast<uint32_t>(t);
    }
  }
  return edges;
}

}  // namespace

std::vector<uint32_t> triangleComponents(const TriangleMesh& mesh, long long* components) {
  const size_t n = mesh.triangles.size();
  std::vector<uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  std::unordered_map<uint64_t, uint32_t> firstUser;
  firstUser.reserve(n * 2);
  for (size_t t = 0; t < n; ++t) {
    const auto& tri = mesh.triangles[t];
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = tri[e], b = tri[(e + 1) % 3];
      if (a == b) continue;
      const auto [it, inserted] = firstUser.emplace(edgeKey(a, b), static_cast<uint32_t>(t));
      if (inserted) continue;
      const uint32_t ra = findRoot(parent, it->second), rb = findRoot(parent, static_cast<uint32_t>(t));
      if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }
  }
  std::vector<uint32_t> label(n);
  std::vector<uint32_t> number(n, UINT32_MAX);
  uint32_t next = 0;
  for (size_t t = 0; t < n; ++t) {
    const uint32_t r = findRoot(parent, static_cast<uint32_t>(t));
    if (number[r] == UINT32_MAX) number[r] = next++;
    label[t] = number[r];
  }
  if (components) *components = next;
  return label;
}

MeshTopology measureTopology(const TriangleMesh& mesh) {
  MeshTopology m;
  for (const auto& e : edgeUses(mesh)) {
    if (e.second.count == 1) ++m.openEdges;
    else if (e.second.count > 2) ++m.nonManifoldEdges;
  }
  for (const auto& tri : mesh.triangles) {
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) {
      ++m.degenerateTriangles;
      continue;
    }
    const Vector3D& a = mesh.vertices[tri[0]];
    const Vector3D ab = mesh.vertices[tri[1]] - a, ac = mesh.vertices[tri[2]] - a;
    if (Vector3D::crossProduct(ab, ac).getSquaredLength() == 0.0f) ++m.degenerateTriangles;
  }
  triangleComponents(mesh, &m.components);
  return m;
}

TriangleMesh weldTriangleSoup(const std::vector<Vector3D>& corners, float tolerance) {
  TriangleMesh mesh;
  if (!(tolerance > 0.0f) && !corners.empty()) {
    Vector3D lo = corners[0], hi = corners[0];
    for (const Vector3D& c : corners)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], c[a]);
        hi[a] = std::max(hi[a], c[a]);
      }
    tolerance = std::max(1e-7f, 1e-5f * (hi - lo).getLength());
  }
  const float eps = tolerance > 0.0f ? tolerance : std::numeric_limits<float>::min();
  using Key = std::array<long long, 3>;
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return static_cast<size_t>((k[0] * 73856093) ^ (k[1] * 19349663) ^ (k[2] * 83492791));
    }
  };
  std::unordered_map<Key, std::vector<uint32_t>, KeyHash> buckets;
  std::vector<uint32_t> ids(corners.size());
  for (size_t i = 0; i < corners.size(); ++i) {
    const Vector3D& c = corners[i];
    const Key k = {static_cast<long long>(std::floor(c.x / eps)), static_cast<long long>(std::floor(c.y / eps)),
                   static_cast<long long>(std::floor(c.z / eps))};
    long long found = -1;
    for (int dz = -1; dz <= 1 && found < 0; ++dz)
      for (int dy = -1; dy <= 1 && found < 0; ++dy)
        for (int dx = -1; dx <= 1 && found < 0; ++dx) {
          const auto it = buckets.find({k[0] + dx, k[1] + dy, k[2] + dz});
          if (it == buckets.end()) continue;
          for (uint32_t id : it->second)
            if ((mesh.vertices[id] - c).getLength() <= tolerance) {
              found = id;
              break;
            }
        }
    if (found < 0) {
      found = static_cast<long long>(mesh.vertices.size());
      mesh.vertices.push_back(c);
      buckets[k].push_back(static_cast<uint32_t>(found));
    }
    ids[i] = static_cast<uint32_t>(found);
  }
  for (size_t t = 0; t + 2 < ids.size(); t += 3) {
    const std::array<uint32_t, 3> tri = {ids[t], ids[t + 1], ids[t + 2]};
    if (tri[0] != tri[1] && tri[1] != tri[2] && tri[0] != tri[2]) mesh.triangles.push_back(tri);
  }
  return mesh;
}

void removeUnusedVertices(TriangleMesh& mesh) {
  std::vector<uint32_t> remap(mesh.vertices.size(), UINT32_MAX);
  for (const auto& t : mesh.triangles)
    for (uint32_t v : t) remap[v] = 0;
  const bool flags = mesh.hasFilledFlags();
  uint32_t next = 0;
  for (size_t v = 0; v < mesh.vertices.size(); ++v) {
    if (remap[v] == UINT32_MAX) continue;
    remap[v] = next;
    mesh.vertices[next] = mesh.vertices[v];
    if (flags) mesh.filled[next] = mesh.filled[v];
    ++next;
  }
  mesh.vertices.resize(next);
  if (flags) mesh.filled.resize(next);
  for (auto& t : mesh.triangles)
    for (uint32_t& v : t) v = remap[v];
}
