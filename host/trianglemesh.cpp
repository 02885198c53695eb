#include "host/trianglemesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace {

uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Calls f(uses, triangles) once for every undirected edge of the mesh, with
// the triangles that use it in increasing order (a triangle twice when it
// uses the edge twice); edges whose ends are one vertex are skipped. The
// uses are gathered per smaller end vertex: a hash of every edge cost more
// than the marching cubes that made the mesh.
template <typename F>
void forEachEdge(const TriangleMesh& mesh, F f) {
  const size_t n = mesh.triangles.size(), vertices = mesh.vertices.size();
  std::vector<uint32_t> start(vertices + 2, 0);
  for (const auto& tri : mesh.triangles)
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = tri[e], b = tri[(e + 1) % 3];
      if (a != b && std::max(a, b) < vertices) ++start[std::min(a, b) + 2];
    }
  for (size_t v = 2; v < start.size(); ++v) start[v] += start[v - 1];
  struct Use {
    uint32_t other, triangle;
    bool operator<(const Use& u) const { return other != u.other ? other < u.other : triangle < u.triangle; }
  };
  std::vector<Use> uses(start.back());
  for (size_t t = 0; t < n; ++t) {
    const auto& tri = mesh.triangles[t];
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = tri[e], b = tri[(e + 1) % 3];
      if (a != b && std::max(a, b) < vertices) uses[start[std::min(a, b) + 1]++] = {std::max(a, b), uint32_t(t)};
    }
  }
  std::vector<uint32_t> users;
  for (size_t v = 0; v < vertices; ++v) {
    Use* b = uses.data() + start[v];
    Use* e = uses.data() + start[v + 1];
    std::sort(b, e);
    for (Use* p = b; p < e;) {
      Use* q = p;
      users.clear();
      while (q < e && q->other == p->other) users.push_back((q++)->triangle);
      f(users);
      p = q;
    }
  }
}

}  // namespace

std::vector<uint32_t> triangleComponents(const TriangleMesh& mesh, long long* components) {
  const size_t n = mesh.triangles.size();
  std::vector<uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  forEachEdge(mesh, [&parent](const std::vector<uint32_t>& users) {
    for (size_t i = 1; i < users.size(); ++i) {
      const uint32_t ra = findRoot(parent, users[0]), rb = findRoot(parent, users[i]);
      if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }
  });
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
  forEachEdge(mesh, [&m](const std::vector<uint32_t>& users) {
    if (users.size() == 1) ++m.openEdges;
    else if (users.size() > 2) ++m.nonManifoldEdges;
  });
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
