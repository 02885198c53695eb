#include "host/pointcloud.h"
#include "host/trianglemesh.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A closed tetrahedron, outward-facing, vertices offset by `first`.
void addTetrahedron(TriangleMesh& m, float dx) {
  const uint32_t first = static_cast<uint32_t>(m.vertices.size());
  m.vertices.insert(m.vertices.end(), {Vector3D(dx, 0, 0), Vector3D(dx + 1, 0, 0), Vector3D(dx, 1, 0), Vector3D(dx, 0, 1)});
  for (const auto& t : {std::array<uint32_t, 3>{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}})
    m.triangles.push_back({first + t[0], first + t[1], first + t[2]});
}

TEST(TriangleMesh, TopologyCounts) {
  TriangleMesh closed;
  addTetrahedron(closed, 0);
  MeshTopology t = measureTopology(closed);
  EXPECT_EQ(t.openEdges, 0);
  EXPECT_EQ(t.nonManifoldEdges, 0);
  EXPECT_EQ(t.degenerateTriangles, 0);
  EXPECT_EQ(t.components, 1);

  TriangleMesh open = closed;
  open.triangles.pop_back();
  EXPECT_EQ(measureTopology(open).openEdges, 3);
  EXPECT_EQ(measureTopology(open).boundaryLoops, 1);
  EXPECT_EQ(t.boundaryLoops, 0);

  // Two pieces, each with a face gone: two loops; a third face gone next to
  // the first joins its loop (open edges sharing a vertex are one loop).
  TriangleMesh holes = closed;
  addTetrahedron(holes, 5);
  holes.triangles.erase(holes.triangles.begin() + 4);
  holes.triangles.erase(holes.triangles.begin());
  EXPECT_EQ(measureTopology(holes).boundaryLoops, 2);
  holes.triangles.erase(holes.triangles.begin());
  EXPECT_EQ(measureTopology(holes).boundaryLoops, 2);

  TriangleMesh two = closed;
  addTetrahedron(two, 5);
  long long pieces = 0;
  const std::vector<uint32_t> label = triangleComponents(two, &pieces);
  EXPECT_EQ(pieces, 2);
  EXPECT_EQ(label.front(), 0u);
  EXPECT_EQ(label.back(), 1u);

  // A third triangle on edge 0-1 makes it non-manifold; a fin on a repeated
  // index and a zero-area sliver are degenerate.
  TriangleMesh fin = closed;
  fin.vertices.push_back(Vector3D(0.5f, -1, 0));
  fin.triangles.push_back({0, 1, 4});
  fin.triangles.push_back({2, 2, 2});
  fin.vertices.push_back(Vector3D(2, 0, 0));
  fin.triangles.push_back({0, 1, 5});
  t = measureTopology(fin);
  EXPECT_EQ(t.nonManifoldEdges, 1);
  EXPECT_EQ(t.degenerateTriangles, 2);
}

TEST(TriangleMesh, EdgeUsesInKeyThenTriangleOrder) {
  // A soup with repeated indices and one vertex in more than 32 edge uses
  // (its bucket takes the long sort), against a plain sort of every use.
  TriangleMesh m;
  m.vertices.resize(60);
  uint32_t seed = 7;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int t = 0; t < 400; ++t)
    m.triangles.push_back({next() % 60, next() % 60, t % 3 ? next() % 60 : 0u});
  m.triangles.push_back({3, 3, 8});
  std::vector<std::pair<uint64_t, uint32_t>> expected;
  for (uint32_t t = 0; t < m.triangles.size(); ++t)
    for (int e = 0; e < 3; ++e) {
      const uint32_t a = m.triangles[t][e], b = m.triangles[t][(e + 1) % 3];
      if (a != b) expected.push_back({(uint64_t(std::min(a, b)) << 32) | std::max(a, b), t});
    }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sortedEdgeUses(m), expected);
  EXPECT_TRUE(sortedEdgeUses(TriangleMesh()).empty());
}

TEST(PointCloud, FarAwayCoordinatesKeepTheirShape) {
  // At 1e7 a float's step is 1; a millimetre-scale cloud survives only as
  // offsets from its own centre.
  const double base = 1.0e7;
  const double xyz[] = {base + 0.001, base, base, base, base + 0.002, base, base - 0.001, base, base + 0.003};
  const PointCloud cloud = makePointCloud(xyz, nullptr, 3);
  ASSERT_EQ(cloud.size(), 3u);
  EXPECT_FALSE(cloud.hasNormals());
  for (size_t i = 0; i < 3; ++i) {
    const std::array<double, 3> p = cloud.absolute(i);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(p[a], xyz[3 * i + a], 1e-9);
  }
  EXPECT_NEAR(cloud.positions[0].x - cloud.positions[2].x, 0.002f, 1e-7f);
}

}  // namespace
