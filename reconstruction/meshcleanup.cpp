/*
 * Cleans an indexed triangle mesh in place: drops pieces by area, joins vertices that sit on the
 * same grid corner, and duplicates vertices where separate sheets meet. The splitting passes group
 * the triangles around a vertex with a union-find forest and hand the groups to copyPerGroup,
 * which rewires corners and appends vertices. Edge uses, incidence lists and the copy of the
 * triangles are taken at the start of a pass and describe the mesh as it was then, so each pass
 * builds them anew. Dropping pieces and welding compact the triangle array, so triangle numbers
 * held by a caller do not survive a change.
 */
#include "reconstruction/meshcleanup.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace {

// The smaller vertex goes into the high half, so (5, 2) and (2, 5) give one key, and both ends can
// be read back by a shift and a truncation. The keys from sortedEdgeUses are taken apart and
// looked up in this same layout.
uint64_t edgeKey(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b); }

double triangleArea(const TriangleMesh& mesh, const std::array<uint32_t, 3>& t) {
  const Vector3D& a = mesh.vertices[t[0]];
  return 0.5 * static_cast<double>(
                   Vector3D::crossProduct(mesh.vertices[t[1]] - a, mesh.vertices[t[2]] - a).getLength());
}

// Halves the path on the way: each visited entry is pointed at its grandparent. The unions in this
// code hang the larger root under the smaller, so a root is the lowest member of its group.
uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Around a non-manifold edge: its triangles sorted by the angle of their third
// vertex, paired so that each pair encloses the solid wedge between them.
// partners receives (triangle, partner) for every paired triangle.
void pairAroundEdge(const TriangleMesh& mesh, uint32_t a, uint32_t b, const std::vector<uint32_t>& users,
                    std::vector<std::pair<uint32_t, uint32_t>>& partners) {
  const Vector3D pa = mesh.vertices[a];
  Vector3D u = mesh.vertices[b] - pa;
  const float length = u.getLength();
  // Without a direction there are no angles to sort by. The negated test also catches a length
  // that is not a number; no partners are added then.
  if (!(length > 0.0f)) return;
  u = u / length;
  // Starts from an axis that is not nearly parallel to the edge, or the projection below would
  // leave almost nothing to normalise. For u = (0, 0, 1) this gives e1 = (1, 0, 0) and e2 = (0, 1,
  // 0), so angles grow counter-clockwise about u.
  Vector3D e1 = std::fabs(u.x) < 0.9f ? Vector3D(1, 0, 0) : Vector3D(0, 1, 0);
  e1 = e1 - u * Vector3D::dotProduct(e1, u);
  e1 = e1 / e1.getLength();
  const Vector3D e2 = Vector3D::crossProduct(u, e1);

  struct Around {
    float angle;
    uint32_t triangle;
    bool forward;   // runs the edge a -> b
    bool solidAhead;  // the wedge towards increasing angle is inside
  };
  std::vector<Around> around;
  for (uint32_t t : users) {
    const auto& tri = mesh.triangles[t];
    // Stays at the first corner when the triangle repeats a vertex and has no third one.
    uint32_t c = tri[0];
    bool forward = false;
    for (int s = 0; s < 3; ++s) {
      if (tri[s] != a && tri[s] != b) c = tri[s];
      if (tri[s] == a && tri[(s + 1) % 3] == b) forward = true;
    }
    const Vector3D w = mesh.vertices[c] - pa;
    const float x = Vector3D::dotProduct(w, e1), y = Vector3D::dotProduct(w, e2);
    const Vector3D normal = Vector3D::crossProduct(mesh.vertices[tri[1]] - mesh.vertices[tri[0]],
                                                   mesh.vertices[tri[2]] - mesh.vertices[tri[0]]);
    // The outward normal points away from the solid side.
    const Vector3D ahead = e2 * x - e1 * y;
    // The vector ahead is the third vertex's direction turned a quarter towards larger angles: x =
    // 1, y = 0 gives e2. A normal pointing against it means the solid lies on that side.
    around.push_back({std::atan2(y, x), t, forward, Vector3D::dotProduct(normal, ahead) < 0.0f});
  }
  // The triangle number breaks ties, so coincident triangles get a fixed order.
  std::sort(around.begin(), around.end(),
            [](const Around& l, const Around& r) { return l.angle < r.angle || (l.angle == r.angle && l.triangle < r.triangle); });
  const size_t m = around.size();
  // Pairs have to open at a triangle with the solid ahead. With four triangles and offset 1 they
  // are (1, 2) and (3, 0). The caller passes more than two users, so the first element exists.
  const size_t offset = around[0].solidAhead ? 0 : 1;
  bool alternating = m % 2 == 0;
  for (size_t i = 0; alternating && i < m; i += 2) {
    const Around& l = around[(i + offset) % m];
    const Around& r = around[(i + offset + 1) % m];
    alternating = l.forward != r.forward && l.solidAhead;
  }
  if (alternating) {
    for (size_t i = 0; i < m; i += 2) {
      const uint32_t l = around[(i + offset) % m].triangle, r = around[(i + offset + 1) % m].triangle;
      // Stored both ways round, so the partner can be looked up from either triangle.
      partners.push_back({l, r});
      partners.push_back({r, l});
    }
    return;
  }
  // Inconsistent orientation around the edge: each triangle with the next
  // unpaired one of the other direction, in angular order.
  std::vector<char> taken(m, 0);
  // A triangle that finds no free opposite stays unpaired and is not joined across this edge. With
  // directions forward, forward, backward, the first takes the third and the second is left over.
  for (size_t i = 0; i < m; ++i) {
    if (taken[i]) continue;
    for (size_t j = 1; j < m; ++j) {
      const size_t k = (i + j) % m;
      if (taken[k] || around[k].forward == around[i].forward) continue;
      taken[i] = taken[k] = 1;
      partners.push_back({around[i].triangle, around[k].triangle});
      partners.push_back({around[k].triangle, around[i].triangle});
      break;
    }
  }
}

}  // namespace

bool keepPieces(TriangleMesh& mesh, const PieceParams& p, PieceReport& report, QString* error) {
  report = PieceReport();
  if (p.mode != PieceParams::All && p.mode != PieceParams::Largest && p.mode != PieceParams::Fraction) {
    if (error) *error = QString("piece mode %1 outside 0..2").arg(static_cast<int>(p.mode));
    return false;
  }
  // Written as a negated range so that a fraction that is not a number is refused too. Both
  // refusals come before the mesh is touched.
  if (p.mode == PieceParams::Fraction && !(p.fraction >= 0.0 && p.fraction <= 1.0)) {
    if (error) *error = QString("piece fraction %1 outside 0..1").arg(p.fraction);
    return false;
  }
  long long count = 0;
  const std::vector<uint32_t> piece = triangleComponents(mesh, &count);
  std::vector<double> area(static_cast<size_t>(count), 0.0);
  for (size_t t = 0; t < mesh.triangles.size(); ++t) area[piece[t]] += triangleArea(mesh, mesh.triangles[t]);
  // The first of equal areas wins. For an empty mesh this is 0 with no such element, but the loop
  // below then does not run and nothing reads it.
  const size_t largest = static_cast<size_t>(std::max_element(area.begin(), area.end()) - area.begin());
  std::vector<char> keep(static_cast<size_t>(count), 1);
  // In Fraction mode the bar is relative to the largest piece: areas 50, 6 and 4 with fraction 0.1
  // give a bar of 5, so the last one goes. Fraction 0 keeps them all.
  for (size_t c = 0; c < area.size(); ++c) {
    if (p.mode == PieceParams::Largest) keep[c] = c == largest;
    else if (p.mode == PieceParams::Fraction) keep[c] = area[c] >= p.fraction * area[largest];
    if (keep[c]) {
      ++report.kept;
      report.keptArea += area[c];
    } else {
      ++report.dropped;
      report.droppedArea += area[c];
    }
  }
  // With nothing dropped the mesh is left exactly as it came, including vertices no triangle uses.
  if (report.dropped == 0) return true;
  // Compacts in place and keeps the order; w cannot overtake t, so no triangle is overwritten
  // before it is read.
  size_t w = 0;
  for (size_t t = 0; t < mesh.triangles.size(); ++t) {
    if (keep[piece[t]]) mesh.triangles[w++] = mesh.triangles[t];
    else ++report.droppedTriangles;
  }
  mesh.triangles.resize(w);
  removeUnusedVertices(mesh);
  return true;
}

namespace {

// Around a vertex: its triangles, in incidence lists over all vertices.
struct Incidence {
  // The triangles of vertex v lie from start[v] up to, but not including, start[v + 1].
  std::vector<size_t> start;
  std::vector<uint32_t> triangles;
  // Counts go one place to the right, so the running sum turns them into starts: counts 2, 0, 3
  // become 0, 2, 2, 5. A triangle that repeats a vertex is listed once per slot, which is why
  // users of the lists remove duplicates.
  explicit Incidence(const TriangleMesh& mesh) : start(mesh.vertices.size() + 1, 0) {
    const size_t nv = mesh.vertices.size();
    for (const auto& t : mesh.triangles)
      for (uint32_t v : t) ++start[v + 1];
    for (size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
    triangles.resize(start[nv]);
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
      for (uint32_t v : mesh.triangles[t]) triangles[fill[v]++] = static_cast<uint32_t>(t);
  }
};

// Gives every group of v's fan beyond group 0 its own copy of v (and, with a
// separation, moves each copy towards its own fan's centre). original holds
// the corners as they were when the groups were made.
long long copyPerGroup(TriangleMesh& mesh, uint32_t v, const std::vector<uint32_t>& fan,
                       const std::vector<uint32_t>& group, uint32_t groups,
                       const std::vector<std::array<uint32_t, 3>>& original, float separation) {
  const bool flags = mesh.hasFilledFlags();
  long long added = 0;
  std::vector<uint32_t> vertexOf(groups);
  // Group 0 keeps the old number, so a vertex with three groups gains two copies.
  vertexOf[0] = v;
  for (uint32_t g = 1; g < groups; ++g) {
    vertexOf[g] = static_cast<uint32_t>(mesh.vertices.size());
    const Vector3D copy = mesh.vertices[v];
    mesh.vertices.push_back(copy);
    if (flags) mesh.filled.push_back(mesh.filled[v]);
    ++added;
  }
  std::vector<Vector3D> centre(groups);
  std::vector<float> edgeSum(groups, 0.0f);
  std::vector<int> edges(groups, 0);
  for (size_t i = 0; i < fan.size(); ++i) {
    auto& tri = mesh.triangles[fan[i]];
    // An edge shared by two triangles of the group is counted twice, in the centre, the length sum
    // and the count alike, so it weighs double in both means.
    for (uint32_t w : original[fan[i]]) {
      if (w == v) continue;
      centre[group[i]] += mesh.vertices[w];
      edgeSum[group[i]] += (mesh.vertices[w] - mesh.vertices[v]).getLength();
      ++edges[group[i]];
    }
    // The test reads the old corners and the write goes to the current ones. Slots already
    // redirected for other vertices therefore keep their new numbers.
    for (int s = 0; s < 3; ++s)
      if (original[fan[i]][s] == v) tri[s] = vertexOf[group[i]];
  }
  if (separation > 0.0f) {
    // A copy, because group 0 moves v itself and the later groups still need the old position.
    const Vector3D p = mesh.vertices[v];
    for (uint32_t g = 0; g < groups; ++g) {
      if (edges[g] == 0) continue;
      // The shift is separation times the mean edge length of the group: mean 2 and separation
      // 0.05 move the vertex by 0.1. Group 0 moves as well, so the sheets part on both sides.
      const Vector3D towards = centre[g] / static_cast<float>(edges[g]) - p;
      const float length = towards.getLength();
      if (length > 0.0f)
        mesh.vertices[vertexOf[g]] = p + towards * (separation * edgeSum[g] / static_cast<float>(edges[g]) / length);
    }
  }
  return added;
}

// Group number per fan member from a union-find forest; group 0 is the first
// member's.
uint32_t groupsOf(std::vector<uint32_t>& parent, std::vector<uint32_t>& group) {
  // Groups are numbered in order of first appearance: members with roots 0, 1, 0, 3 get groups 0,
  // 1, 0, 2.
  group.assign(parent.size(), UINT32_MAX);
  std::vector<uint32_t> rootGroup(parent.size(), UINT32_MAX);
  uint32_t groups = 0;
  for (size_t i = 0; i < parent.size(); ++i) {
    const uint32_t r = findRoot(parent, static_cast<uint32_t>(i));
    if (rootGroup[r] == UINT32_MAX) rootGroup[r] = groups++;
    group[i] = rootGroup[r];
  }
  return groups;
}

// Declared early because splitNonManifold calls it ahead of its definition.
long long splitFans(TriangleMesh& mesh, float separation);

// Two sheets that cross at an edge and each run on around both its ends
// (the edge is inside both): the pairs around the edge join the sheets at
// both ends, so no fan splits. Splitting one end by the sheets alone (its
// triangles joined through manifold edges only) separates them there.
long long splitCrossings(TriangleMesh& mesh, float separation) {
  const std::vector<std::pair<uint64_t, uint32_t>> uses = sortedEdgeUses(mesh);
  // Counts the triangles on an edge by two binary searches; triangle number 0 is the lowest, so
  // the range runs from the first entry of this key to the first of a later one.
  auto users = [&uses](uint64_t key) {
    const auto lo = std::lower_bound(uses.begin(), uses.end(), std::make_pair(key, uint32_t(0)));
    const auto hi = std::lower_bound(lo, uses.end(), std::make_pair(key + 1, uint32_t(0)));
    return static_cast<size_t>(hi - lo);
  };
  const Incidence around(mesh);
  const std::vector<std::array<uint32_t, 3>> original = mesh.triangles;
  // Vertices split during this call. The edge list still carries their old numbers, so an edge
  // with such an end is passed over and left to a later round.
  std::vector<char> split(mesh.vertices.size(), 0);
  std::vector<uint32_t> fan, parent, group;
  long long added = 0;
  for (size_t i = 0; i < uses.size();) {
    size_t j = i;
    while (j < uses.size() && uses[j].first == uses[i].first) ++j;
    const uint32_t ends[2] = {static_cast<uint32_t>(uses[i].first >> 32), static_cast<uint32_t>(uses[i].first)};
    const bool bad = j - i > 2 && !split[ends[0]] && !split[ends[1]];
    i = j;
    if (!bad) continue;
    // The end with the lower number is tried first, and the edge is done once one end splits.
    for (int e = 0; e < 2; ++e) {
      const uint32_t v = ends[e], other = ends[1 - e];
      fan.assign(around.triangles.begin() + static_cast<std::ptrdiff_t>(around.start[v]),
                 around.triangles.begin() + static_cast<std::ptrdiff_t>(around.start[v + 1]));
      std::sort(fan.begin(), fan.end());
      fan.erase(std::unique(fan.begin(), fan.end()), fan.end());
      parent.resize(fan.size());
      std::iota(parent.begin(), parent.end(), 0u);
      // Only edges with exactly two triangles join members here. The crossing edge is left out, so
      // its pairing cannot tie the sheets together.
      for (size_t a = 0; a < fan.size(); ++a)
        for (uint32_t w : original[fan[a]]) {
          if (w == v || w == other || users(edgeKey(v, w)) != 2) continue;
          for (size_t b = a + 1; b < fan.size(); ++b) {
            const auto& t = original[fan[b]];
            if (t[0] != w && t[1] != w && t[2] != w) continue;
            const uint32_t ra = findRoot(parent, static_cast<uint32_t>(a)), rb = findRoot(parent, static_cast<uint32_t>(b));
            if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
          }
        }
      const uint32_t groups = groupsOf(parent, group);
      // The sheets are still connected around this end by manifold edges, so the other end gets
      // its turn.
      if (groups < 2) continue;
      added += copyPerGroup(mesh, v, fan, group, groups, original, separation);
      split[v] = 1;
      break;
    }
  }
  return added;
}

bool anyEdgeNonManifold(const TriangleMesh& mesh) {
  const std::vector<std::pair<uint64_t, uint32_t>> uses = sortedEdgeUses(mesh);
  // Equal keys are adjacent in sorted order, so a match two places back means at least three
  // triangles on one edge.
  for (size_t i = 2; i < uses.size(); ++i)
    if (uses[i].first == uses[i - 2].first) return true;
  return false;
}

}  // namespace

long long weldAtGridCorners(TriangleMesh& mesh, const Vector3D& low, float cell) {
  // Refuses zero, negative, infinite and not-a-number cell sizes, as the division below needs a
  // usable step.
  if (!(cell > 0.0f) || !std::isfinite(cell)) return 0;
  // Measured in cells, so it is a thousandth of the cell edge whatever the scale of the mesh.
  const double tolerance = 1e-3;
  std::unordered_map<uint64_t, uint32_t> firstAt;
  std::vector<uint32_t> target(mesh.vertices.size());
  std::iota(target.begin(), target.end(), 0u);
  long long joined = 0;
  for (size_t v = 0; v < mesh.vertices.size(); ++v) {
    uint64_t key = 0;
    bool corner = true;
    for (int a = 0; a < 3 && corner; ++a) {
      const double g = (double(mesh.vertices[v][a]) - double(low[a])) / double(cell);
      const double r = std::round(g);
      // Each index has to fit 21 bits, so that three of them fill 63 bits of the key without
      // overlap. Corner (1, 2, 0) gives 1 + 2 * 2^21 = 4194305.
      corner = std::fabs(g - r) <= tolerance && r >= 0.0 && r < double(1 << 21);
      key |= uint64_t(r) << (21 * a);
    }
    if (!corner) continue;
    // The first vertex met on a corner stays and later ones point to it. It maps to itself, so a
    // single lookup in target reaches the final vertex.
    const auto [it, fresh] = firstAt.emplace(key, uint32_t(v));
    if (fresh) continue;
    target[v] = it->second;
    ++joined;
  }
  if (joined == 0) return 0;
  // The surviving vertex counts as filled when any vertex joined to it was.
  const bool flags = mesh.hasFilledFlags();
  if (flags)
    for (size_t v = 0; v < target.size(); ++v)
      if (target[v] != v && mesh.filled[v]) mesh.filled[target[v]] = 1;
  // A triangle with two corners on one grid corner has collapsed: (4, 7, 9) with 9 joined to 4
  // becomes (4, 7, 4) and is left out.
  std::vector<std::array<uint32_t, 3>> kept;
  kept.reserve(mesh.triangles.size());
  for (const auto& t : mesh.triangles) {
    const std::array<uint32_t, 3> m = {target[t[0]], target[t[1]], target[t[2]]};
    if (m[0] != m[1] && m[1] != m[2] && m[0] != m[2]) kept.push_back(m);
  }
  mesh.triangles = std::move(kept);
  removeUnusedVertices(mesh);
  return joined;
}

// Returns the number of vertices added. A separation of 0 or less leaves the copies at the same
// position, distinct only by number. The rounds are bounded and stop when one adds nothing, so
// non-manifold edges may remain afterwards.
long long splitNonManifold(TriangleMesh& mesh, float separation) {
  long long added = splitFans(mesh, separation);
  // Each round separates at least one crossing; the fans split anew after it.
  for (int round = 0; round < 8 && anyEdgeNonManifold(mesh); ++round) {
    const long long more = splitCrossings(mesh, separation);
    if (more == 0) break;
    added += more + splitFans(mesh, separation);
  }
  return added;
}

namespace {

long long splitFans(TriangleMesh& mesh, float separation) {
  const size_t nt = mesh.triangles.size();
  const size_t nv = mesh.vertices.size();
  if (nt == 0) return 0;

  // Users of every edge, to find the ones with more than two.
  const std::vector<std::pair<uint64_t, uint32_t>> uses = sortedEdgeUses(mesh);
  // For each non-manifold edge, the partner of every paired user.
  std::unordered_map<uint64_t, std::vector<std::pair<uint32_t, uint32_t>>> pairs;
  std::vector<uint32_t> users;
  for (size_t i = 0; i < uses.size();) {
    size_t j = i;
    while (j < uses.size() && uses[j].first == uses[i].first) ++j;
    if (j - i > 2) {
      users.clear();
      for (size_t k = i; k < j; ++k) users.push_back(uses[k].second);
      const uint32_t a = static_cast<uint32_t>(uses[i].first >> 32), b = static_cast<uint32_t>(uses[i].first);
      // Indexing creates the entry even when no pair comes back. The edge then still counts as
      // non-manifold, and its triangles are not joined across it.
      pairAroundEdge(mesh, a, b, users, pairs[uses[i].first]);
    }
    i = j;
  }

  // Triangles around every vertex (a triangle with a repeated vertex is
  // listed once per slot; harmless, the fans are unions).
  std::vector<size_t> start(nv + 1, 0);
  for (const auto& t : mesh.triangles)
    for (uint32_t v : t) ++start[v + 1];
  for (size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
  std::vector<uint32_t> incident(start[nv]);
  {
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t t = 0; t < nt; ++t)
      for (uint32_t v : mesh.triangles[t]) incident[fill[v]++] = static_cast<uint32_t>(t);
  }

  // Fans, edge keys and partners all speak of the old vertex numbers, so the grouping reads this
  // copy while mesh.triangles is being rewired. Both ends of an edge thus see the same pairs.
  const std::vector<std::array<uint32_t, 3>> original = mesh.triangles;
  auto contains = [&original](uint32_t t, uint32_t v) {
    return original[t][0] == v || original[t][1] == v || original[t][2] == v;
  };
  // A signed 64-bit result leaves room for -1, meaning unpaired, beside the full range of triangle
  // numbers.
  auto partnerAt = [&pairs](uint64_t key, uint32_t t) -> long long {
    for (const auto& pr : pairs[key])
      if (pr.first == t) return pr.second;
    return -1;
  };

  long long added = 0;
  std::vector<uint32_t> fan, parent, group;
  // The bound was taken before any copy was added, so new vertices are not visited in this pass.
  for (uint32_t v = 0; v < nv; ++v) {
    fan.assign(incident.begin() + static_cast<std::ptrdiff_t>(start[v]),
               incident.begin() + static_cast<std::ptrdiff_t>(start[v + 1]));
    std::sort(fan.begin(), fan.end());
    fan.erase(std::unique(fan.begin(), fan.end()), fan.end());
    if (fan.size() < 2) continue;
    parent.resize(fan.size());
    std::iota(parent.begin(), parent.end(), 0u);
    for (size_t i = 0; i < fan.size(); ++i)
      for (uint32_t w : original[fan[i]]) {
        if (w == v) continue;
        const uint64_t key = edgeKey(v, w);
        // Triangles sharing an ordinary edge are joined freely; on a non-manifold edge only
        // partners are. Four triangles paired two and two around it fall into two groups, unless
        // other edges at v connect them.
        const bool nonManifold = !pairs.empty() && pairs.count(key) != 0;
        for (size_t j = i + 1; j < fan.size(); ++j) {
          if (!contains(fan[j], w)) continue;
          if (nonManifold && partnerAt(key, fan[i]) != static_cast<long long>(fan[j])) continue;
          const uint32_t ri = findRoot(parent, static_cast<uint32_t>(i)), rj = findRoot(parent, static_cast<uint32_t>(j));
          if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
        }
      }
    const uint32_t groups = groupsOf(parent, group);
    // One group means the triangles hang together around v, so the vertex stays single.
    if (groups < 2) continue;
    added += copyPerGroup(mesh, v, fan, group, groups, original, separation);
  }
  return added;
}

}  // namespace

