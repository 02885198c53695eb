/*
 * Runs extractMesh over octree grids sampled from analytic fields, plus one distance field built
 * from a point cloud, and checks the indexed mesh it returns. Correctness is judged in three ways:
 * by topology counts, by geometry known in advance such as a sphere's radius, and by comparison
 * with the text that MeshWriter produces from the same grid. The remaining tests cover the
 * parameters: iso value, filled cells, cubic cuts, thread count and progress. Several of them pass
 * in a mesh that still holds an earlier result, so that a check for an empty mesh also shows that
 * the old content was cleared.
 */
#include "reconstruction/meshextraction.h"

#include "reconstruction/marchingcubes.h"
#include "distancefield/distancefield.h"
#include "samples/shapes.h"
#include "tests/common/testsupport.h"
#include "tests/reconstruction/fieldgrid.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include <string>

namespace {

// Six significant digits and single spaces have to agree with the writer's own number format,
// because compareWithWriter compares whole lines byte for byte.
QByteArray pointText(const Vector3D& p) {
  return QByteArray::number(double(p.x), 'g', 6) + ' ' + QByteArray::number(double(p.y), 'g', 6) + ' ' +
         QByteArray::number(double(p.z), 'g', 6);
}

// Goes through a real file, which a later call overwrites. The writer is still in scope when the
// file is read back, so write() itself must have put all its output on disk. An empty file gives
// an empty list, since split() then returns one empty element and that is removed.
QList<QByteArray> rawLines(Octree& grid) {
  const QString name = QDir(tempDir()).filePath("soup.raw");
  MeshWriter writer(&grid, name);
  EXPECT_TRUE(writer.write());
  QFile f(name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  QList<QByteArray> lines = f.readAll().split('\n');
  lines.removeLast();  // after the last line end
  for (QByteArray& line : lines) line.chop(1);  // '\r'
  return lines;
}

// The mesh's triangles, in order, are the writer's lines; a line the mesh
// lacks has collapsed (two of its points coincide). Answers the lines dropped.
int compareWithWriter(Octree& grid, const TriangleMesh& mesh) {
  const QList<QByteArray> lines = rawLines(grid);
  size_t t = 0;
  int dropped = 0;
  // Walks both sequences in step: t moves on only when a line matches, so after a collapsed line
  // the same mesh triangle is tried against the next one. Once the mesh runs out, the lines left
  // over must all be collapsed ones.
  for (const QByteArray& line : lines) {
    if (t < mesh.triangles.size()) {
      const auto& tri = mesh.triangles[t];
      const QByteArray ours = pointText(mesh.vertices[tri[0]]) + ' ' + pointText(mesh.vertices[tri[1]]) + ' ' +
                              pointText(mesh.vertices[tri[2]]);
      if (ours == line) {
        ++t;
        continue;
      }
    }
    const QList<QByteArray> n = line.split(' ');
    EXPECT_EQ(n.size(), 9);
    if (n.size() != 9) return dropped;
    const QByteArray a = n[0] + n[1] + n[2], b = n[3] + n[4] + n[5], c = n[6] + n[7] + n[8];
    EXPECT_TRUE(a == b || b == c || a == c) << "missing a triangle of area: " << line.constData();
    ++dropped;
  }
  // A mesh triangle that is extra or out of order matches no line, so t stays stuck on it and ends
  // short of the count.
  EXPECT_EQ(t, mesh.triangles.size()) << "triangles the writer does not have";
  return dropped;
}

// Distances rounded to a coarse step: many corners exactly on the level.
fieldgrid::Field quantised(fieldgrid::Field f, float step) {
  // Captures by value, so the returned field keeps its own copy of f and step. With step 1/32, a
  // distance of 0.05 becomes round(1.6) / 32 = 0.0625, and anything closer to the surface than
  // 1/64 becomes exactly 0.
  return [=](const Vector3D& p) { return std::round(f(p) / step) * step; };
}

TEST(ExtractMesh, ClosedShapesAreManifoldAndMatchTheWriter) {
  // The centres are about 0.85 apart and the radii add up to 0.62, so the spheres stay separate
  // and two components are expected.
  const Vector3D left(-0.4f, 0, 0), right(0.45f, 0.05f, 0);
  struct Case {
    const char* name;
    fieldgrid::Field field;
    long long components;
    bool collapses;  // corners on the level make some of the writer's triangles collapse
  };
  const Case cases[] = {
      {"sphere", fieldgrid::sphere(0.61f), 1, false},
      {"torus", fieldgrid::torus(0.55f, 0.23f), 1, false},
      {"two spheres",
       [=](const Vector3D& p) { return std::min((p - left).getLength() - 0.3f, (p - right).getLength() - 0.32f); }, 2,
       false},
      // Radius a whole number of cells: six corners lie on the level.
      {"sphere through grid vertices", fieldgrid::sphere(0.5f), 1, true},
      {"quantised sphere", quantised(fieldgrid::sphere(0.57f), 1.0f / 32), 1, true},
      {"quantised torus", quantised(fieldgrid::torus(0.55f, 0.23f), 1.0f / 64), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto grid = fieldgrid::make(5, c.field);
    TriangleMesh mesh;
    QString error;
    ASSERT_TRUE(extractMesh(*grid, MeshExtractionParams(), mesh, &error)) << error.toStdString();
    // Keeps the checks below from passing on an empty or tiny mesh.
    ASSERT_GT(mesh.triangleCount(), 500u);
    const MeshTopology topo = measureTopology(mesh);
    EXPECT_EQ(topo.openEdges, 0);
    EXPECT_EQ(topo.nonManifoldEdges, 0);
    EXPECT_EQ(topo.degenerateTriangles, 0);
    EXPECT_EQ(topo.components, c.components);
    EXPECT_FALSE(mesh.hasFilledFlags());
    std::vector<bool> used(mesh.vertexCount());
    for (const auto& t : mesh.triangles)
      for (uint32_t v : t) used[v] = true;
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << "unused vertices";
    EXPECT_EQ(mesh.origin, (std::array<double, 3>{0, 0, 0}));
    // Closed and oriented: the signed volume is positive (outward normals).
    double volume = 0.0;
    for (const auto& t : mesh.triangles)
      volume += Vector3D::dotProduct(mesh.vertices[t[0]],
                                     Vector3D::crossProduct(mesh.vertices[t[1]], mesh.vertices[t[2]])) / 6.0;
    EXPECT_GT(volume, 0.0);
    const int dropped = compareWithWriter(*grid, mesh);
    // Fails both ways: a field without corners on the level must match the writer line for line,
    // and one with such corners must really produce collapsed triangles, or the case would test
    // nothing.
    EXPECT_EQ(dropped > 0, c.collapses) << dropped << " dropped";
  }
}

TEST(ExtractMesh, OpenHoleAndEmptyTrees) {
  // Cap above z = 0.4 never filled: an open rim, still manifold.
  auto grid = fieldgrid::make(4, fieldgrid::sphere(0.61f));
  // Bit 2 of the corner number selects the upper z side, so corners 4 to 7 lie one cell size above
  // corner0. Sizes are indexed by depth while level counts down from 15, hence 15 - level: a depth
  // 4 cell has level 11.
  fieldgrid::forEach(grid->root, [&](OctreeNode* n) {
    const Vector3D corner0 = grid->vertexPosition(n->x, n->y, n->z);
    for (int c = 0; c < 8; ++c)
      if (corner0.z + grid->cellSize[15 - n->level] * ((c >> 2) & 1) > 0.4f) *n->cornerValue(c) = UndefinedValue;
  });
  TriangleMesh mesh;
  ASSERT_TRUE(extractMesh(*grid, MeshExtractionParams(), mesh, nullptr));
  const MeshTopology topo = measureTopology(mesh);
  EXPECT_GT(topo.openEdges, 0);
  EXPECT_EQ(topo.nonManifoldEdges, 0);
  EXPECT_EQ(topo.components, 1);
  EXPECT_EQ(compareWithWriter(*grid, mesh), 0);

  // A mesh passed in is replaced, also by nothing.
  auto positive = fieldgrid::make(3, [](const Vector3D&) { return 1.0f; });
  ASSERT_TRUE(extractMesh(*positive, MeshExtractionParams(), mesh, nullptr));
  EXPECT_TRUE(mesh.empty());
  EXPECT_EQ(mesh.vertexCount(), 0u);
  Octree bare;
  ASSERT_TRUE(extractMesh(bare, MeshExtractionParams(), mesh, nullptr));
  EXPECT_TRUE(mesh.empty());
}

TEST(ExtractMesh, IsoValueAndItsCheck) {
  auto grid = fieldgrid::make(5, fieldgrid::sphere(0.5f));
  MeshExtractionParams params;
  // The field is the distance to a sphere of radius 0.5, so its 0.1 level is a sphere of radius
  // 0.6.
  params.iso = 0.1f;
  TriangleMesh mesh;
  ASSERT_TRUE(extractMesh(*grid, params, mesh, nullptr));
  ASSERT_FALSE(mesh.empty());
  for (const Vector3D& v : mesh.vertices) EXPECT_NEAR(v.getLength(), 0.6f, 0.01f);
  EXPECT_EQ(measureTopology(mesh).openEdges, 0);

  // Neither value can be a level. The first pass starts with the valid mesh from above, so it also
  // shows that a refused call empties its output.
  for (float bad : {std::nanf(""), INFINITY}) {
    params.iso = bad;
    QString error;
    EXPECT_FALSE(extractMesh(*grid, params, mesh, &error));
    EXPECT_TRUE(error.contains("iso")) << error.toStdString();
    EXPECT_TRUE(mesh.empty());
  }
}

TEST(ExtractMesh, FilledCellsFlagTheirVertices) {
  auto grid = fieldgrid::make(4, fieldgrid::sphere(0.61f));
  const uint32_t half = 1u << 14;  // x code of the plane x = 0
  MeshExtractionParams params;
  // A cell spans 1 << level codes, so this takes cells that end at or before x = 0. At depth 4 a
  // cell is 2048 wide: the one starting at 14336 ends at 16384 and is filled, the next one starts
  // there and is not.
  params.filledCell = [&](const OctreeNode& n) { return n.x + (1u << n.level) <= half; };
  TriangleMesh mesh;
  ASSERT_TRUE(extractMesh(*grid, params, mesh, nullptr));
  ASSERT_TRUE(mesh.hasFilledFlags());
  int flagged = 0;
  for (size_t i = 0; i < mesh.vertexCount(); ++i) {
    // Points on the plane x = 0 are shared with a filled cell.
    EXPECT_EQ(mesh.filled[i], mesh.vertices[i].x <= 0.0f ? 1 : 0) << i;
    flagged += mesh.filled[i];
  }
  EXPECT_GT(flagged, 0);
  EXPECT_LT(flagged, static_cast<int>(mesh.vertexCount()));
}

// The straight line between two corners of a distance field crosses zero
// short of a curved surface; the cubic through the next vertices does not.
// Filled cells keep the straight line's points.
TEST(ExtractMesh, CubicCutsLieOnACurvedSurface) {
  const float radius = 0.61f;
  auto grid = fieldgrid::make(5, fieldgrid::sphere(radius));
  // Mean distance of the vertices from the true sphere. The filled argument matters only for a
  // mesh with flags; without them all vertices count.
  auto offset = [&](const TriangleMesh& mesh, bool filled) {
    double sum = 0.0;
    int count = 0;
    for (size_t i = 0; i < mesh.vertexCount(); ++i)
      if (!mesh.hasFilledFlags() || (mesh.filled[i] != 0) == filled) {
        sum += std::fabs(mesh.vertices[i].getLength() - radius);
        ++count;
      }
    return sum / count;
  };
  MeshExtractionParams params;
  TriangleMesh linear, cubic;
  ASSERT_TRUE(extractMesh(*grid, params, linear, nullptr));
  params.cubicCuts = true;
  ASSERT_TRUE(extractMesh(*grid, params, cubic, nullptr));
  // Cubic cuts may move vertices but not change connectivity or numbering.
  ASSERT_EQ(cubic.triangles, linear.triangles);
  const float cell = grid->cellSize[grid->depth];
  // The straight-line error has to be measurable first, or the tenfold improvement asked for next
  // would mean little.
  EXPECT_GT(offset(linear, false), 0.002 * cell);
  EXPECT_LT(offset(cubic, false), 0.1 * offset(linear, false));

  const uint32_t half = 1u << 14;
  params.filledCell = [&](const OctreeNode& n) { return n.x + (1u << n.level) <= half; };
  TriangleMesh flagged;
  ASSERT_TRUE(extractMesh(*grid, params, flagged, nullptr));
  ASSERT_EQ(flagged.vertexCount(), linear.vertexCount());
  for (size_t i = 0; i < flagged.vertexCount(); ++i)
    if (flagged.filled[i]) {
      // Exact equality, index by index: a flagged vertex must come out of the same linear
      // calculation, not merely close to it.
      EXPECT_EQ(flagged.vertices[i], linear.vertices[i]) << i;
    }
  EXPECT_LT(offset(flagged, false), 0.1 * offset(linear, false));
}

TEST(ExtractMesh, SameMeshAtEveryThreadCount) {
  // An adaptive field with an open hole (cells without all corners), a
  // uniform one with many corners exactly on the level, so that points sit
  // on vertices where the threads' subtrees meet, and filled flags.
  shapes::Cloud cloud = shapes::sphereWithHole(3000, 0.8f, 0.5f);
  DistanceFieldParams fieldParams;
  fieldParams.depth = 6;
  std::unique_ptr<Octree> adaptive(createDistanceField(cloud.positions, cloud.normals, fieldParams));
  ASSERT_TRUE(adaptive);
  std::unique_ptr<Octree> onLevel = fieldgrid::make(5, quantised(fieldgrid::torus(0.5f, 0.25f), 0.0625f));
  const uint32_t half = 1u << 14;
  // Tests only the cell's lower x code, so in an adaptive tree a large cell is classed by where it
  // starts.
  auto leftHalf = [half](const OctreeNode& n) { return n.x < half; };
  struct Case {
    const char* name;
    Octree* grid;
    bool flags;
    bool cubic;
  };
  const Case cases[] = {{"adaptive", adaptive.get(), false, false},
                        {"adaptive, flags", adaptive.get(), true, false},
                        {"adaptive, flags, cubic", adaptive.get(), true, true},
                        {"on the level", onLevel.get(), true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshExtractionParams params;
    if (c.flags) params.filledCell = leftHalf;
    params.cubicCuts = c.cubic;
    // The single-threaded result is the reference for the runs with 2 and 8 threads.
    params.threads = 1;
    TriangleMesh reference;
    ASSERT_TRUE(extractMesh(*c.grid, params, reference, nullptr));
    ASSERT_GT(reference.triangleCount(), 100u);
    for (int threads : {2, 8}) {
      params.threads = threads;
      TriangleMesh mesh;
      ASSERT_TRUE(extractMesh(*c.grid, params, mesh, nullptr));
      ASSERT_EQ(mesh.vertexCount(), reference.vertexCount()) << threads << " threads";
      // Compares bits, without tolerance, so even 0.0 against -0.0 would fail. The vertex counts
      // are asserted equal first, which keeps the read within both arrays.
      EXPECT_EQ(std::memcmp(mesh.vertices.data(), reference.vertices.data(),
                            mesh.vertexCount() * sizeof(Vector3D)), 0) << threads << " threads";
      EXPECT_TRUE(mesh.triangles == reference.triangles) << threads << " threads";
      EXPECT_TRUE(mesh.filled == reference.filled) << threads << " threads";
    }
  }
}

TEST(ExtractMesh, ThreadedExtractionReportsAndCancels) {
  auto grid = fieldgrid::make(5, fieldgrid::sphere(0.6f));
  MeshExtractionParams params;
  params.threads = 4;
  std::vector<double> shares;
  // Appends without a lock, so it relies on progress calls not overlapping.
  params.progress = [&shares](double f) {
    shares.push_back(f);
    return true;
  };
  TriangleMesh mesh;
  ASSERT_TRUE(extractMesh(*grid, params, mesh, nullptr));
  ASSERT_FALSE(shares.empty());
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  EXPECT_EQ(shares.back(), 1.0);
  // However the threads shared the work, the caller reported along the way.
  EXPECT_TRUE(std::any_of(shares.begin(), shares.end(), [](double f) { return f > 0.0 && f < 1.0; }));
  // Completion is reported once, not repeated as threads finish.
  EXPECT_EQ(std::count(shares.begin(), shares.end(), 1.0), 1);

  // Returning false asks for a stop. The call must then fail and discard the mesh left by the
  // successful run.
  params.progress = [](double) { return false; };
  QString error;
  EXPECT_FALSE(extractMesh(*grid, params, mesh, &error));
  EXPECT_EQ(error, "cancelled");
  EXPECT_TRUE(mesh.empty());

  // The cancelling callback is removed so that the thread count is the only reason left to fail.
  params.progress = nullptr;
  params.threads = -1;
  EXPECT_FALSE(extractMesh(*grid, params, mesh, &error));
  EXPECT_TRUE(error.contains("thread count -1")) << error.toStdString();
}

}  // namespace
