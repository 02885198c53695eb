#include "pipeline/repair.h"

#include "samples/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

PointCloud toCloud(const shapes::Cloud& c, const std::array<double, 3>& offset = {0.0, 0.0, 0.0}) {
  std::vector<double> xyz;
  std::vector<float> normals;
  for (size_t i = 0; i < c.size(); ++i)
    for (int a = 0; a < 3; ++a) {
      xyz.push_back(double(c.positions[i][a]) + offset[a]);
      normals.push_back(c.normals[i][a]);
    }
  return makePointCloud(xyz.data(), normals.data(), c.size());
}

RepairParams shallow() {
  RepairParams p;
  p.field.depth = 6;
  return p;
}

}  // namespace

TEST(Repair, BothRoadsCloseTheHoleOfASphereScanInMemory) {
  // A sphere a unit across whose top cap was never scanned: either road makes
  // one closed piece, with the vertices over the cap flagged as filled.
  const PointCloud scan = toCloud(shapes::sphereWithHole(10000, 0.5f, 0.9f));
  struct Road {
    RepairParams::Fill fill;
    std::vector<QString> stages;
  };
  const Road roads[] = {
      {RepairParams::Closing, {"thin", "clean", "field", "closing", "mesh"}},
      {RepairParams::Diffusion, {"thin", "clean", "field", "rims", "expansion", "filling", "mesh"}},
  };
  for (const Road& road : roads) {
    RepairParams p = shallow();
    p.fill = road.fill;
    TriangleMesh closed;
    RepairReport report;
    QString error;
    std::vector<QString> stages;
    const ProgressCallback record = [&stages](const QString& stage, double fraction) {
      if (fraction == 0.0) stages.push_back(stage);
      return true;
    };
    ASSERT_TRUE(repair(scan, p, closed, report, &error, record)) << qPrintable(error);
    EXPECT_EQ(stages, road.stages);
    ASSERT_EQ(report.stages.size(), stages.size());
    EXPECT_EQ(report.points, static_cast<long long>(scan.size()));
    EXPECT_GT(report.rimCells, 0);
    EXPECT_EQ(report.holes, 1);
    EXPECT_GT(report.expansionCells, 0);
    EXPECT_EQ(report.openEdges, 0);
    EXPECT_EQ(report.holesLeftOpen, 0);
    EXPECT_EQ(report.components, 1);
    EXPECT_EQ(report.triangles, static_cast<long long>(closed.triangleCount()));
    const MeshTopology topology = measureTopology(closed);
    EXPECT_EQ(topology.openEdges, 0);
    EXPECT_EQ(topology.nonManifoldEdges, report.nonManifoldEdges);
    EXPECT_GT(report.peakMemoryBytes, 0);
    ASSERT_TRUE(closed.hasFilledFlags());
    size_t filled = 0;
    for (size_t i = 0; i < closed.vertexCount(); ++i) {
      // Every vertex lies near the sphere (the fill bulges a little over the cap).
      const double r = std::sqrt(std::pow(closed.origin[0] + closed.vertices[i].x, 2) +
                                 std::pow(closed.origin[1] + closed.vertices[i].y, 2) +
                                 std::pow(closed.origin[2] + closed.vertices[i].z, 2));
      EXPECT_NEAR(r, 0.5, 0.08);
      if (!closed.filled[i]) continue;
      ++filled;
      EXPECT_GT(closed.origin[2] + closed.vertices[i].z, 0.35) << i;
    }
    EXPECT_GT(filled, 10u);
  }

  // A hole above the closing limit stays open and is reported as such.
  RepairParams small = shallow();
  small.maxHole = 0.01;
  TriangleMesh open;
  RepairReport report;
  QString error;
  ASSERT_TRUE(repair(scan, small, open, report, &error)) << qPrintable(error);
  EXPECT_GT(report.openEdges, 0);
  EXPECT_EQ(report.holesLeftOpen, 1);
}

// A sphere scanned up to z = 0.5: the root cube is fitted to the points
// (with a margin of a few cells, the face at z 0.87 at depth 7), so the
// curved fill of the missing cap, carried on past the last points, meets the
// cube's face; the field is built again in a wider box and comes out
// closed, the fill reaching near the pole.
TEST(Repair, AFillPastTheBoxGetsAWiderBox) {
  const PointCloud scan = toCloud(shapes::sphereWithHole(20000, 1.0f, 0.5f));
  RepairParams p = shallow();
  p.field.depth = 7;
  TriangleMesh mesh;
  RepairReport report;
  QString error;
  ASSERT_TRUE(repair(scan, p, mesh, report, &error)) << qPrintable(error);
  EXPECT_GT(report.boxWidened, 1.05);
  EXPECT_FALSE(report.fillMeetsBox);
  EXPECT_EQ(report.openEdges, 0);
  EXPECT_EQ(report.components, 1);
  float top = -1.0f;
  for (const Vector3D& v : mesh.vertices) top = std::max(top, v.z + float(mesh.origin[2]));
  EXPECT_GT(top, 0.95f) << "the fill stops at the first box's face (z 0.87)";
}

TEST(Repair, FromDepthEightTheBoxIsDepthSevens) {
  // The box's margin is a number of cells: kept at depth 7's, a fill past
  // the scan's extreme fits at depth 8 as it does at 7.
  const PointCloud scan = toCloud(shapes::sphere(3000));
  float half[3] = {0, 0, 0};
  for (int depth : {7, 8, 9}) {
    RepairParams p;
    p.field.depth = depth;
    p.field.boxFactor = 1.2f;
    RepairReport report;
    QString error;
    if (depth == 9) {
      EXPECT_FLOAT_EQ(roadBoxFactor(p) * rootHalfSize(2.0f, 1.0f, 9, 5), 1.2f * rootHalfSize(2.0f, 1.0f, 7, 5));
      continue;
    }
    const std::unique_ptr<Octree> octree = buildField(scan, p, report, &error);
    ASSERT_TRUE(octree) << qPrintable(error);
    half[depth - 7] = octree->halfSize;
  }
  EXPECT_NEAR(half[1], half[0], 1e-5f * half[0]);
  RepairParams shallower;
  shallower.field.depth = 6;
  EXPECT_EQ(roadBoxFactor(shallower), shallower.field.boxFactor);
}

TEST(Repair, FarFromTheOriginGivesTheSameMeshShifted) {
  const shapes::Cloud torus = shapes::torus(6000, 0.5f, 0.2f);
  TriangleMesh near, far;
  RepairReport r1, r2;
  QString error;
  ASSERT_TRUE(repair(toCloud(torus), shallow(), near, r1, &error)) << qPrintable(error);
  const std::array<double, 3> offset = {1e7, -3e6, 2.5e6};
  ASSERT_TRUE(repair(toCloud(torus, offset), shallow(), far, r2, &error)) << qPrintable(error);
  ASSERT_EQ(near.triangleCount(), far.triangleCount());
  ASSERT_EQ(near.vertexCount(), far.vertexCount());
  for (size_t i = 0; i < near.vertexCount(); i += 97)
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(far.origin[a] + far.vertices[i][a] - offset[a], near.origin[a] + near.vertices[i][a], 1e-5);
}

TEST(Repair, RefusesWhatCannotBeRepairedWithItsReason) {
  const PointCloud sphere = toCloud(shapes::sphere(3000, 0.5f));
  PointCloud noNormals = sphere;
  noNormals.normals.clear();
  struct Case {
    const char* what;
    PointCloud cloud;
    RepairParams params;
    const char* error;
  };
  RepairParams badDepth = shallow(), tinyBox = shallow(), badThreads = shallow(), raw = shallow(), badHole = shallow();
  raw.clean = false;
  badHole.maxHole = 0.0;
  badDepth.field.depth = 12;
  tinyBox.field.boxFactor = 0.3f;
  badThreads.field.threads = -1;
  const Case cases[] = {
      {"too few points", toCloud(shapes::sphere(10)), shallow(), "the cloud has 10 points"},
      {"no normals, no cleaning", noNormals, raw, "no normals"},
      {"out of range", sphere, badDepth, "depth 12 outside 4..9"},
      {"threads", sphere, badThreads, "threads -1 outside 0..1024"},
      {"max hole", sphere, badHole, "max-hole 0 outside (0, 10]"},
      {"box loses the cloud", sphere, tinyBox, "outside the box"},
  };
  for (const Case& c : cases) {
    TriangleMesh mesh;
    RepairReport report;
    QString error;
    EXPECT_FALSE(repair(c.cloud, c.params, mesh, report, &error)) << c.what;
    EXPECT_TRUE(error.contains(c.error)) << c.what << ": " << qPrintable(error);
  }
  // With cleaning, missing normals are estimated instead.
  TriangleMesh mesh;
  RepairReport report;
  QString error;
  ASSERT_TRUE(repair(noNormals, shallow(), mesh, report, &error)) << qPrintable(error);
  EXPECT_TRUE(report.normalsEstimated);
  EXPECT_EQ(report.openEdges, 0);
}

TEST(Repair, ProgressCanCancel) {
  const PointCloud scan = toCloud(shapes::sphere(3000, 0.5f));
  TriangleMesh mesh;
  RepairReport report;
  QString error;
  const ProgressCallback stopAtClosing = [](const QString& stage, double) { return stage != "closing"; };
  EXPECT_FALSE(repair(scan, shallow(), mesh, report, &error, stopAtClosing));
  EXPECT_EQ(error, QString("cancelled"));
  EXPECT_TRUE(mesh.empty());
}

// The clean, field and mesh stages report their own shares between the clock's 0
// and 1 (one 1 per stage: the printer ends the stage's line there), and the
// reports change nothing.
TEST(Repair, LongStagesReportSharesWithinTheStage) {
  const PointCloud scan = toCloud(shapes::sphereWithHole(4000, 0.5f, 0.8f));
  TriangleMesh plain, reported;
  RepairReport report;
  QString error;
  ASSERT_TRUE(repair(scan, shallow(), plain, report, &error)) << qPrintable(error);
  std::vector<std::pair<QString, double>> calls;
  const ProgressCallback record = [&calls](const QString& stage, double f) {
    calls.push_back({stage, f});
    return true;
  };
  ASSERT_TRUE(repair(scan, shallow(), reported, report, &error, record)) << qPrintable(error);
  ASSERT_EQ(plain.triangles, reported.triangles);
  ASSERT_EQ(plain.vertexCount(), reported.vertexCount());
  EXPECT_EQ(0, std::memcmp(plain.vertices.data(), reported.vertices.data(), plain.vertexCount() * sizeof(Vector3D)));
  for (const char* stage : {"clean", "field", "mesh"}) {
    std::vector<double> shares;
    for (const auto& [name, f] : calls)
      if (name == stage) shares.push_back(f);
    ASSERT_GT(shares.size(), 3u) << stage;
    EXPECT_EQ(shares.front(), 0.0) << stage;
    EXPECT_EQ(shares.back(), 1.0) << stage;
    for (size_t i = 1; i + 1 < shares.size(); ++i) {
      EXPECT_GT(shares[i], 0.0) << stage;
      EXPECT_LT(shares[i], 1.0) << stage;
      EXPECT_GE(shares[i], shares[i - 1]) << stage << " report " << i;
    }
  }
}

// A refusal in the middle of a long stage stops it there.
TEST(Repair, ProgressCancelsInsideALongStage) {
  const PointCloud scan = toCloud(shapes::sphere(3000, 0.5f));
  for (const QString stop : {"clean", "field", "mesh"}) {
    TriangleMesh mesh;
    RepairReport report;
    QString error;
    int after = 0;
    bool refused = false, stageEnded = false;
    const ProgressCallback midway = [&](const QString& stage, double f) {
      if (refused) ++after;
      if (stage == stop && f >= 1.0) stageEnded = true;
      if (stage != stop || f <= 0.0 || f >= 1.0) return true;
      refused = true;
      return false;
    };
    EXPECT_FALSE(repair(scan, shallow(), mesh, report, &error, midway)) << qPrintable(stop);
    EXPECT_TRUE(refused) << qPrintable(stop);
    EXPECT_EQ(error, QString("cancelled"));
    EXPECT_EQ(after, 0) << qPrintable(stop);
    EXPECT_FALSE(stageEnded) << qPrintable(stop);
    EXPECT_TRUE(mesh.empty());
  }
}

TEST(Repair, MemoryEstimateGrowsWithDepthAndPoints) {
  const PointCloud sphere = toCloud(shapes::sphere(20000, 0.5f));
  RepairParams p;
  long long last = 0;
  for (int depth = 5; depth <= 9; ++depth) {
    p.field.depth = depth;
    const long long bytes = estimateFieldMemory(sphere, p);
    EXPECT_GT(bytes, last) << depth;
    last = bytes;
  }
  // A sparse cloud at a deep level is bounded by the near box of each point.
  p.field.depth = 9;
  EXPECT_LT(estimateFieldMemory(toCloud(shapes::sphere(200, 0.5f)), p), estimateFieldMemory(sphere, p));
}

namespace {

// Two repairs of one scan in one process; the second run's heap is laid out
// differently by a block that stays alive between them.
void expectTwoRunsEqual(RepairParams::Fill fill) {
  const PointCloud scan = toCloud(shapes::sphereWithHole(8000, 0.5f, 0.8f));
  RepairParams p = shallow();
  p.fill = fill;
  TriangleMesh first, second;
  RepairReport report;
  QString error;
  ASSERT_TRUE(repair(scan, p, first, report, &error)) << qPrintable(error);
  std::vector<char> shift(3 << 20, 1);
  ASSERT_TRUE(repair(scan, p, second, report, &error)) << qPrintable(error);
  EXPECT_EQ(shift[12345], 1);
  ASSERT_EQ(first.vertexCount(), second.vertexCount());
  ASSERT_EQ(first.triangles, second.triangles);
  EXPECT_EQ(0, std::memcmp(first.vertices.data(), second.vertices.data(), first.vertexCount() * sizeof(Vector3D)));
  EXPECT_EQ(first.filled, second.filled);
}

}  // namespace

// Nodes live wherever the allocator puts them; the result must not depend on
// that, on either road.
TEST(Repair, TwoRunsInOneProcessGiveTheSameMesh) {
  expectTwoRunsEqual(RepairParams::Closing);
  expectTwoRunsEqual(RepairParams::Diffusion);
}

// A caller that keeps the field and one that lets the mesh stage free it get
// the same mesh; the second is left with no tree and no filled cells.
TEST(Repair, FreeingTheFieldBeforeTheCleanupKeepsTheMesh) {
  PointCloud scan = toCloud(shapes::sphereWithHole(10000, 0.5f, 0.9f));
  const RepairParams p = shallow();
  RepairReport report;
  QString error;
  ASSERT_TRUE(cleanStage(scan, p, report, &error)) << qPrintable(error);
  std::unique_ptr<Octree> octree = buildField(scan, p, report, &error);
  ASSERT_TRUE(octree) << qPrintable(error);
  std::vector<uint64_t> filled;
  ASSERT_TRUE(fillField(*octree, p, report, &error, {}, &filled)) << qPrintable(error);
  ASSERT_FALSE(filled.empty());
  TriangleMesh kept, freed;
  RepairReport keptReport = report, freedReport = report;
  ASSERT_TRUE(extractSurface(*octree, p, scan.origin, kept, keptReport, &error, {}, &filled)) << qPrintable(error);
  ASSERT_TRUE(extractSurface(octree, p, scan.origin, freed, freedReport, &error, {}, &filled)) << qPrintable(error);
  EXPECT_EQ(octree, nullptr);
  EXPECT_TRUE(filled.empty());
  EXPECT_EQ(freed.vertices, kept.vertices);
  EXPECT_EQ(freed.triangles, kept.triangles);
  EXPECT_EQ(freed.filled, kept.filled);
  EXPECT_EQ(freedReport.components, 1);
  EXPECT_EQ(freedReport.openEdges, 0);
  // Nothing left to extract is an error, not an empty success.
  TriangleMesh none;
  EXPECT_FALSE(extractSurface(octree, p, scan.origin, none, freedReport, &error));
  EXPECT_FALSE(error.isEmpty());
}

// Rim and own normals serve scanned normals only: on a cloud whose normals
// cleaning estimated the road gives what it gives with them off, and so it
// does with own normals on a scan it denoised, and on a grid finer than two
// point spacings; on the clean scanned cloud each switch shows, and rim
// normals do on a noisy positions-only cloud whose denoised rims cleaning
// settled.
TEST(Repair, RimAndOwnNormalsOnlyForScannedNormalsOrSettledRims) {
  const PointCloud scanned = toCloud(shapes::sphereWithHole(10000, 0.5f, 0.9f));
  PointCloud bare = scanned;
  std::fill(bare.normals.begin(), bare.normals.end(), Vector3D());
  shapes::Cloud rough = shapes::sphereWithHole(10000, 0.5f, 0.9f);
  shapes::addNormalNoise(rough, 0.01f);
  const PointCloud noisy = toCloud(rough);
  auto run = [](const PointCloud& cloud, const RepairParams& p, RepairReport& report) {
    TriangleMesh mesh;
    QString error;
    EXPECT_TRUE(repair(cloud, p, mesh, report, &error)) << qPrintable(error);
    return mesh;
  };
  RepairReport r;
  for (const bool rim : {true, false}) {
    SCOPED_TRACE(rim ? "rim normals" : "own normals");
    RepairParams on = shallow(), off = shallow();
    ASSERT_TRUE(on.field.rimNormals && on.field.ownNormals);
    (rim ? off.field.rimNormals : off.field.ownNormals) = false;
    // A depth-5 cell spans over two spacings of this cloud, a depth-6 one less.
    if (!rim) on.field.depth = off.field.depth = 5;
    EXPECT_EQ(run(bare, on, r).vertices, run(bare, off, r).vertices);
    EXPECT_NE(run(scanned, on, r).vertices, run(scanned, off, r).vertices);
    if (!rim) {
      EXPECT_EQ(run(noisy, on, r).vertices, run(noisy, off, r).vertices);
      EXPECT_GT(r.denoisePasses, 0);
      on.field.depth = off.field.depth = 6;
      EXPECT_EQ(run(scanned, on, r).vertices, run(scanned, off, r).vertices);
    }
  }

  PointCloud noisyBare = noisy;
  noisyBare.normals.clear();
  RepairParams on = shallow(), off = shallow();
  off.field.rimNormals = false;
  const TriangleMesh settled = run(noisyBare, on, r);
  ASSERT_GT(r.denoisePasses, 0);
  EXPECT_GT(r.rimsSettled, 0);
  EXPECT_NE(settled.vertices, run(noisyBare, off, r).vertices);
}

TEST(Repair, CubicCutsOnlyOnCleanScansAndCellsOfTwoSpacings) {
  shapes::Cloud rough = shapes::sphereWithHole(10000, 0.5f, 0.9f);
  shapes::addNormalNoise(rough, 0.01f);
  const PointCloud clean = toCloud(shapes::sphereWithHole(10000, 0.5f, 0.9f));
  // A depth-5 cell spans over two spacings of this cloud, a depth-6 one less.
  const struct {
    const char* name;
    const PointCloud& cloud;
    int depth;
    bool moved;
  } cases[] = {{"clean", clean, 5, true}, {"clean, fine cells", clean, 6, false}, {"noisy", toCloud(rough), 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepairParams cubic = shallow(), linear = shallow();
    cubic.field.depth = linear.field.depth = c.depth;
    ASSERT_TRUE(cubic.cubicCuts);
    linear.cubicCuts = false;
    TriangleMesh a, b;
    RepairReport r;
    QString error;
    ASSERT_TRUE(repair(c.cloud, cubic, a, r, &error)) << qPrintable(error);
    EXPECT_EQ(r.denoisePasses > 0, c.name == std::string("noisy"));
    ASSERT_TRUE(repair(c.cloud, linear, b, r, &error)) << qPrintable(error);
    if (c.moved) {
      // Points moved off a corner or onto one can weld otherwise: only the vertices are compared.
      EXPECT_NE(a.vertices, b.vertices);
      const MeshTopology t = measureTopology(a);
      EXPECT_EQ(t.openEdges, 0);
      EXPECT_EQ(t.nonManifoldEdges, 0);
    } else {
      EXPECT_EQ(a.vertices, b.vertices);
      EXPECT_EQ(a.triangles, b.triangles);
    }
  }
}
