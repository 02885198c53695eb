#include "reconstruction/meshcleanup.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <set>

namespace {

// Corners of a closed axis-aligned cube, outward counter-clockwise triangles,
// as a soup (three corners a triangle), so that cubes touching at a corner or
// an edge share those vertices once welded.
void addCube(std::vector<Vector3D>& soup, Vector3D lo, float size) {
  auto corner = [&](int i) {
    return lo + Vector3D(i & 1 ? size : 0.0f, i & 2 ? size : 0.0f, i & 4 ? size : 0.0f);
  };
  static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    for (int i : {f[0], f[1], f[2]}) soup.push_back(corner(i));
    for (int i : {f[0], f[2], f[3]}) soup.push_back(corner(i));
  }
}

TriangleMesh cubes(const std::vector<std::pair<Vector3D, float>>& list) {
  std::vector<Vector3D> soup;
  for (const auto& c : list) addCube(soup, c.first, c.second);
  return weldTriangleSoup(soup, 1e-6f);
}

double signedVolume(const TriangleMesh& m) {
  double v = 0.0;
  for (const auto& t : m.triangles)
    v += Vector3D::dotProduct(m.vertices[t[0]], Vector3D::crossProduct(m.vertices[t[1]], m.vertices[t[2]])) / 6.0;
  return v;
}

// Whether the triangles around every vertex connect through their edges
// (through a non-manifold edge too; that one is counted apart).
bool everyVertexOneFan(const TriangleMesh& m) {
  for (uint32_t v = 0; v < m.vertexCount(); ++v) {
    TriangleMesh star;
    star.vertices = m.vertices;
    for (const auto& t : m.triangles)
      if (t[0] == v || t[1] == v || t[2] == v) star.triangles.push_back(t);
    long long fans = 0;
    triangleComponents(star, &fans);
    if (fans > 1) return false;
  }
  return true;
}

}  // namespace

TEST(MeshCleanup, WeldedCubeIsClosed) {
  const TriangleMesh m = cubes({{Vector3D(0, 0, 0), 1.0f}});
  EXPECT_EQ(m.vertexCount(), 8u);
  EXPECT_EQ(m.triangleCount(), 12u);
  const MeshTopology t = measureTopology(m);
  EXPECT_EQ(t.openEdges, 0);
  EXPECT_EQ(t.nonManifoldEdges, 0);
  EXPECT_NEAR(signedVolume(m), 1.0, 1e-6);
}

// Copies of a vertex that sits on a grid corner, each taken by some of its
// triangles (as marching cubes makes them at a zero corner value), crack the
// mesh; joined, the cube is closed again. Away from grid corners nothing
// moves.
TEST(MeshCleanup, CopiesAtAGridCornerAreJoined) {
  TriangleMesh m = cubes({{Vector3D(0, 0, 0), 1.0f}});
  m.filled.assign(m.vertexCount(), 0);
  // Every other triangle at vertex 0 takes its own copy, a hair off.
  int copies = 0;
  for (auto& t : m.triangles)
    for (uint32_t& v : t)
      if (v == 0 && copies++ % 2 == 0) {
        v = static_cast<uint32_t>(m.vertices.size());
        m.vertices.push_back(m.vertices[0] + Vector3D(1e-5f, 0.0f, 0.0f));
        m.filled.push_back(1);
      }
  ASSERT_GT(measureTopology(m).openEdges, 0);
  const TriangleMesh cracked = m;

  EXPECT_EQ(weldAtGridCorners(m, Vector3D(0, 0, 0), 0.5f), static_cast<long long>(cracked.vertexCount() - 8));
  EXPECT_EQ(m.vertexCount(), 8u);
  EXPECT_EQ(m.triangleCount(), 12u);
  EXPECT_EQ(measureTopology(m).openEdges, 0);
  EXPECT_NEAR(signedVolume(m), 1.0, 1e-4);
  EXPECT_EQ(m.filled[0], 1) << "a copy was filled";

  // The same cube on a grid whose corners it misses.
  TriangleMesh off = cracked;
  EXPECT_EQ(weldAtGridCorners(off, Vector3D(0.3f, 0.3f, 0.3f), 0.5f), 0);
  EXPECT_EQ(off.vertices.size(), cracked.vertices.size());
  EXPECT_EQ(off.triangles, cracked.triangles);
}

TEST(MeshCleanup, KeepPiecesByArea) {
  // Areas 6, 0.06 (1% of the largest) and 0.24 (4%).
  const TriangleMesh m = cubes({{Vector3D(0, 0, 0), 1.0f}, {Vector3D(3, 0, 0), 0.1f}, {Vector3D(0, 3, 0), 0.2f}});
  struct Case {
    const char* name;
    PieceParams p;
    long long kept;
    size_t triangles;
  };
  const Case cases[] = {
      {"all", {PieceParams::All, 0.5}, 3, 36},
      {"largest", {PieceParams::Largest, 0.0}, 1, 12},
      {"fraction 0.02", {PieceParams::Fraction, 0.02}, 2, 24},
      {"fraction 0.01 keeps the one at exactly 1%", {PieceParams::Fraction, 0.0099}, 3, 36},
      {"fraction 0", {PieceParams::Fraction, 0.0}, 3, 36},
      {"fraction 1", {PieceParams::Fraction, 1.0}, 1, 12},
  };
  for (const Case& c : cases) {
    TriangleMesh mesh = m;
    mesh.filled.assign(mesh.vertexCount(), 0);
    for (size_t v = 8; v < mesh.vertexCount(); ++v) mesh.filled[v] = 1;  // the small cubes
    PieceReport r;
    QString error;
    ASSERT_TRUE(keepPieces(mesh, c.p, r, &error)) << c.name;
    EXPECT_EQ(r.kept, c.kept) << c.name;
    EXPECT_EQ(r.dropped, 3 - c.kept) << c.name;
    EXPECT_EQ(mesh.triangleCount(), c.triangles) << c.name;
    EXPECT_EQ(r.droppedTriangles, static_cast<long long>(36 - c.triangles)) << c.name;
    EXPECT_NEAR(r.keptArea + r.droppedArea, 6.3, 1e-4) << c.name;
    // Unused vertices go, and the flags follow their vertices.
    EXPECT_EQ(mesh.vertexCount(), c.triangles / 12 * 8) << c.name;
    ASSERT_TRUE(mesh.hasFilledFlags()) << c.name;
    for (size_t v = 0; v < mesh.vertexCount(); ++v)
      EXPECT_EQ(mesh.filled[v], mesh.vertices[v].getLength() > 2.0f ? 1 : 0) << c.name << " vertex " << v;
    EXPECT_EQ(measureTopology(mesh).openEdges, 0) << c.name;
  }
}

TEST(MeshCleanup, KeepPiecesChecksItsParameters) {
  const TriangleMesh m = cubes({{Vector3D(0, 0, 0), 1.0f}, {Vector3D(3, 0, 0), 0.1f}});
  for (const double f : {-0.1, 1.5, static_cast<double>(NAN)}) {
    TriangleMesh mesh = m;
    PieceReport r;
    QString error;
    EXPECT_FALSE(keepPieces(mesh, {PieceParams::Fraction, f}, r, &error)) << f;
    EXPECT_TRUE(error.contains("outside 0..1")) << qPrintable(error);
    EXPECT_EQ(mesh.triangleCount(), m.triangleCount());
  }
  TriangleMesh empty;
  PieceReport r;
  QString error;
  EXPECT_TRUE(keepPieces(empty, PieceParams(), r, &error));
  EXPECT_EQ(r.kept, 0);
}

TEST(MeshCleanup, SplitSeparatesSheetsAtAnEdgeOrAVertex) {
  struct Case {
    const char* name;
    Vector3D second;
    long long nonManifoldBefore;
    long long added;
  };
  const Case cases[] = {
      {"cubes sharing an edge", Vector3D(1, 1, 0), 1, 2},
      {"cubes sharing a corner", Vector3D(1, 1, 1), 0, 1},
  };
  for (const Case& c : cases) {
    for (const float separation : {0.0f, 0.01f}) {
      TriangleMesh mesh = cubes({{Vector3D(0, 0, 0), 1.0f}, {c.second, 1.0f}});
      mesh.filled.assign(mesh.vertexCount(), 1);
      ASSERT_EQ(mesh.vertexCount(), 16u - (c.nonManifoldBefore ? 2u : 1u)) << c.name;
      EXPECT_EQ(measureTopology(mesh).nonManifoldEdges, c.nonManifoldBefore) << c.name;
      if (c.nonManifoldBefore == 0) {
        EXPECT_FALSE(everyVertexOneFan(mesh)) << c.name;
      }

      EXPECT_EQ(splitNonManifold(mesh, separation), c.added) << c.name;
      const MeshTopology t = measureTopology(mesh);
      EXPECT_EQ(t.nonManifoldEdges, 0) << c.name;
      EXPECT_EQ(t.openEdges, 0) << c.name;
      EXPECT_EQ(t.components, 2) << c.name;
      EXPECT_TRUE(everyVertexOneFan(mesh)) << c.name;
      EXPECT_EQ(mesh.vertexCount(), 16u) << c.name;
      EXPECT_EQ(mesh.filled.size(), 16u) << c.name;
      EXPECT_NEAR(signedVolume(mesh), 2.0, 0.05) << c.name;

      // Copies at one place would weld back together; with a separation
      // every vertex has its own position, inside its own cube's corner.
      std::set<std::array<float, 3>> places;
      for (const Vector3D& v : mesh.vertices) places.insert({v.x, v.y, v.z});
      EXPECT_EQ(places.size(), separation > 0.0f ? 16u : 16u - static_cast<size_t>(c.added)) << c.name;
    }
  }
}

// Two disks that cross along the edge (0,0,0)-(1,0,0), both ends inside both
// disks: pairing around the edge joins the disks at both ends, so only
// splitting an end by the disks' own edges takes them apart.
TEST(MeshCleanup, SplitSeparatesSheetsCrossingAtAnInnerEdge) {
  const Vector3D flat[8] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {1, -1, 0}, {0, -1, 0}};
  // a=0 b=1 u1..u6=2..7, counter-clockwise from +z: a and b inside.
  const std::array<uint32_t, 3> disk[8] = {{0, 1, 4}, {0, 4, 3}, {0, 3, 2}, {0, 2, 7},
                                           {0, 7, 6}, {0, 6, 1}, {1, 5, 4}, {1, 6, 5}};
  TriangleMesh mesh;
  mesh.vertices = {flat[0], flat[1]};
  for (int sheet = 0; sheet < 2; ++sheet) {
    const uint32_t base = static_cast<uint32_t>(mesh.vertices.size()) - 2;
    for (int i = 2; i < 8; ++i)  // the second disk turned a quarter round the edge
      mesh.vertices.push_back(sheet == 0 ? flat[i] : Vector3D(flat[i].x, 0.0f, flat[i].y));
    for (const auto& t : disk) {
      std::array<uint32_t, 3> tri;
      for (int c = 0; c < 3; ++c) tri[c] = t[c] < 2 ? t[c] : t[c] + base;
      mesh.triangles.push_back(tri);
    }
  }
  mesh.filled.assign(mesh.vertexCount(), 0);
  const MeshTopology before = measureTopology(mesh);
  ASSERT_EQ(before.nonManifoldEdges, 1);
  ASSERT_EQ(before.openEdges, 12);
  for (const float separation : {0.0f, 0.01f}) {
    TriangleMesh m = mesh;
    EXPECT_EQ(splitNonManifold(m, separation), 2) << separation;
    const MeshTopology t = measureTopology(m);
    EXPECT_EQ(t.nonManifoldEdges, 0) << separation;
    EXPECT_EQ(t.openEdges, 12) << separation << ": no cut beyond the disks' own rims";
    EXPECT_EQ(t.components, 2) << separation;
    EXPECT_TRUE(everyVertexOneFan(m)) << separation;
    EXPECT_EQ(m.filled.size(), m.vertexCount());
  }
}

TEST(MeshCleanup, SplitLeavesManifoldMeshesAlone) {
  TriangleMesh mesh = cubes({{Vector3D(0, 0, 0), 1.0f}, {Vector3D(2, 0, 0), 1.0f}});
  const TriangleMesh before = mesh;
  EXPECT_EQ(splitNonManifold(mesh, 0.01f), 0);
  EXPECT_EQ(mesh.vertices, before.vertices);
  EXPECT_EQ(mesh.triangles, before.triangles);
  TriangleMesh empty;
  EXPECT_EQ(splitNonManifold(empty), 0);
}
