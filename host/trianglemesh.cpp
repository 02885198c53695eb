/*
 * Builds indexed triangle meshes from loose corners, tidies them and measures how their triangles
 * connect. Connectivity rests on one sorted list of edge uses, in which all triangles on an edge
 * stand next to each other. The component labels and the topology counts both read that list and
 * merge sets in a parent array, where an entry that names itself is a root. Welding comes first
 * for loose corners, since triangles count as neighbours only when they share vertex indices.
 */
#include "host/trianglemesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace {

// The lower vertex fills the high 32 bits, so both directions of an edge share a key: (7, 3) and
// (3, 7) both give 3 above 7. Sorting by key orders by lower, then higher vertex.
uint64_t edgeKey(uint32_t a, uint32_t b) {
  return (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
}

uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t i) {
  while (parent[i] != i) {
    // Points each visited entry at its grandparent, which shortens the path for later lookups.
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

}  // namespace

std::vector<std::pair<uint64_t, uint32_t>> sortedEdgeUses(const TriangleMesh& mesh) {
  // Bucketed by the lower vertex in triangle order, so that each bucket only
  // needs its few uses ordered by the higher vertex, stably.
  uint32_t top = 0;
  for (const auto& t : mesh.triangles) top = std::max({top, t[0], t[1], t[2]});
  const size_t buckets = mesh.triangles.empty() ? 0 : size_t(top) + 1;
  // Counts go one slot up, so that the running sum turns start[v] into the first position of
  // bucket v. A single triangle (0, 1, 2) counts to 0, 2, 1, 0 and sums to 0, 2, 3, 3.
  std::vector<size_t> start(buckets + 1, 0);
  for (const auto& t : mesh.triangles)
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = t[e], b = t[(e + 1) % 3];
      if (a != b) ++start[std::min(a, b) + 1];
    }
  for (size_t v = 0; v < buckets; ++v) start[v + 1] += start[v];
  std::vector<std::pair<uint64_t, uint32_t>> uses(buckets ? start[buckets] : 0);
  // A moving write position per bucket; start itself must stay intact, as it bounds the buckets in
  // the sort below.
  std::vector<size_t> fill(start.begin(), start.end() - (buckets ? 1 : 0));
  for (size_t n = 0; n < mesh.triangles.size(); ++n) {
    const auto& t = mesh.triangles[n];
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = t[e], b = t[(e + 1) % 3];
      // Has to skip the same edges as the counting pass, or the buckets would not fit.
      if (a != b) uses[fill[std::min(a, b)]++] = {edgeKey(a, b), static_cast<uint32_t>(n)};
    }
  }
  for (size_t v = 0; v < buckets; ++v) {
    const auto first = uses.begin() + static_cast<std::ptrdiff_t>(start[v]);
    const auto last = uses.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
    // Insertion is quadratic, so a vertex with many edges gets std::sort. The order is the same
    // either way: uses arrive by triangle number, which is also how the pairs break ties.
    if (last - first > 32) {
      std::sort(first, last);
      continue;
    }
    for (auto i = first + (first != last ? 1 : 0); i < last; ++i)
      for (auto j = i; j > first && (j - 1)->first > j->first; --j) std::iter_swap(j - 1, j);
  }
  return uses;
}

namespace {

// Pieces of the triangles joined through shared edges, from the sorted uses.
long long unionOfEdges(const std::vector<std::pair<uint64_t, uint32_t>>& uses, std::vector<uint32_t>& parent) {
  std::iota(parent.begin(), parent.end(), 0u);
  long long pieces = static_cast<long long>(parent.size());
  // Equal keys are adjacent, so linking each use to the one before it joins all triangles on an
  // edge, also when there are three or more. Each real merge leaves one piece fewer.
  for (size_t i = 1; i < uses.size(); ++i) {
    if (uses[i].first != uses[i - 1].first) continue;
    const uint32_t ra = findRoot(parent, uses[i - 1].second), rb = findRoot(parent, uses[i].second);
    if (ra == rb) continue;
    // The smaller index stays root, so a root is the lowest triangle of its piece.
    parent[std::max(ra, rb)] = std::min(ra, rb);
    --pieces;
  }
  return pieces;
}

}  // namespace

std::vector<uint32_t> triangleComponents(const TriangleMesh& mesh, long long* components) {
  const size_t n = mesh.triangles.size();
  std::vector<uint32_t> parent(n);
  unionOfEdges(sortedEdgeUses(mesh), parent);
  std::vector<uint32_t> label(n);
  std::vector<uint32_t> number(n, UINT32_MAX);
  uint32_t next = 0;
  // Labels are numbered by first appearance: if triangles 0 and 2 are joined and 1 is alone, the
  // labels are 0, 1, 0 and the count is 2.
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
  const std::vector<std::pair<uint64_t, uint32_t>> uses = sortedEdgeUses(mesh);
  std::vector<uint32_t> ends;  // of the open edges
  for (size_t i = 0; i < uses.size();) {
    // The run from i to j holds all uses of one edge: one use is an open edge, two are an ordinary
    // inner edge, more are non-manifold.
    size_t j = i + 1;
    while (j < uses.size() && uses[j].first == uses[i].first) ++j;
    if (j - i == 1) {
      ++m.openEdges;
      ends.push_back(static_cast<uint32_t>(uses[i].first >> 32));
      ends.push_back(static_cast<uint32_t>(uses[i].first));
    } else if (j - i > 2) {
      ++m.nonManifoldEdges;
    }
    i = j;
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
  std::vector<uint32_t> parent(mesh.triangles.size());
  m.components = unionOfEdges(uses, parent);
  // The open edges' graph over their own ends, renumbered densely.
  std::vector<uint32_t> vertex = ends;
  std::sort(vertex.begin(), vertex.end());
  vertex.erase(std::unique(vertex.begin(), vertex.end()), vertex.end());
  std::vector<uint32_t> loop(vertex.size());
  std::iota(loop.begin(), loop.end(), 0u);
  // Starts with one loop per vertex and drops one per merge. Two separate three-edged holes have 6
  // vertices and 4 merges, since the third edge of each closes a ring, which leaves 2. Holes that
  // touch at a vertex count as one.
  m.boundaryLoops = static_cast<long long>(vertex.size());
  auto dense = [&vertex](uint32_t v) {
    return static_cast<uint32_t>(std::lower_bound(vertex.begin(), vertex.end(), v) - vertex.begin());
  };
  for (size_t e = 0; e < ends.size(); e += 2) {
    const uint32_t ra = findRoot(loop, dense(ends[e])), rb = findRoot(loop, dense(ends[e + 1]));
    if (ra == rb) continue;
    loop[std::max(ra, rb)] = std::min(ra, rb);
    --m.boundaryLoops;
  }
  return m;
}

TriangleMesh weldTriangleSoup(const std::vector<Vector3D>& corners, float tolerance) {
  TriangleMesh mesh;
  // Written as a negation so that NaN also selects the derived tolerance: a box diagonal of 2
  // gives 2e-5.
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
    // Cells are one tolerance wide, so a match lies in the same or an adjacent cell, hence the 27
    // lookups. floor keeps the cells around zero equal in width, where truncation would merge two.
    const Key k = {static_cast<long long>(std::floor(c.x / eps)), static_cast<long long>(std::floor(c.y / eps)),
                   static_cast<long long>(std::floor(c.z / eps))};
    long long found = -1;
    for (int dz = -1; dz <= 1 && found < 0; ++dz)
      for (int dy = -1; dy <= 1 && found < 0; ++dy)
        for (int dx = -1; dx <= 1 && found < 0; ++dx) {
          const auto it = buckets.find({k[0] + dx, k[1] + dy, k[2] + dz});
          if (it == buckets.end()) continue;
          // The first vertex within tolerance wins, not the nearest, and kept vertices do not
          // move, so corner order matters. With tolerance 1, corners at x = 0, 0.8 and 1.6 give
          // two vertices: 0.8 joins 0, but 1.6 is too far from 0.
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
    // Triangles that collapsed in the weld are dropped, but their vertices stay in the mesh.
    if (tri[0] != tri[1] && tri[1] != tri[2] && tri[0] != tri[2]) mesh.triangles.push_back(tri);
  }
  return mesh;
}

// remap first marks the used vertices, then holds their new indices: with 0, 2 and 3 used, they
// become 0, 1 and 2. Shifting in place works because next never passes v.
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
