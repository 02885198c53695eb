// Hole closing on a sphere scan with its cap cut off: the hole closes without
// a crack, the filled surface keeps the sphere's curvature, a hole over the
// limit stays open and is reported, and the unit of the scan changes nothing.
#include "diffusion/holeclosing.h"
#include "diffusion/rims.h"
#include "distancefield/distancefield.h"
#include "distancefield/narrowband.h"
#include "host/trianglemesh.h"
#include "preprocessing/spacing.h"
#include "reconstruction/marchingcubes.h"
#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr float CapHeight = 0.7f;  // the scan misses the sphere where normal z > 0.7 (a 45 degree cap)

// Marching cubes in memory, every intersection point keyed by the codes of
// its cube edge, so that the topology counts are exact (no welding by
// tolerance). Filled cells are remembered per triangle.
struct Extracted {
  TriangleMesh mesh;
  std::vector<uint8_t> triangleFilled;
};

class Extractor : public OctreeVisitor {
public:
  Extractor(Octree& t, const HoleClosingReport* r) : octree(t), report(r) {}
  bool visit(CellDescriptor& d) override {
    if (!isExtractableCell(octree, d)) return true;
    float values[8];
    for (int i = 0; i < 8; ++i) values[i] = *d.node->cornerValue(i);
    CellPolygons cell;
    polygonizeCell(values, 0.0f, cell);
    if (cell.m == 0) return true;
    Vector3D corner[8];
    cellCornerPositions(octree, d, corner);
    const uint32_t size = 1u << d.node->level;
    auto code = [&](int c) {
      return (uint64_t(d.node->z + ((c & 4) ? size : 0)) << 32) | (uint64_t(d.node->y + ((c & 2) ? size : 0)) << 16) |
             uint64_t(d.node->x + ((c & 1) ? size : 0));
    };
    uint32_t id[12];
    for (int k = 0; k < cell.n; ++k) {
      const auto key = std::make_pair(code(cell.lower[k]), code(cell.higher[k]));
      auto it = points.find(key);
      if (it == points.end()) {
        it = points.emplace(key, uint32_t(out.mesh.vertices.size())).first;
        out.mesh.vertices.push_back(corner[cell.higher[k]] * cell.t[k] + corner[cell.lower[k]] * (1.0f - cell.t[k]));
      }
      id[k] = it->second;
    }
    const bool filled = report && report->isFilledCell(*d.node);
    for (int j = 0; j < cell.m; ++j) {
      const int* tri = cell.triangles + 3 * j;
      out.mesh.triangles.push_back({id[tri[2]], id[tri[1]], id[tri[0]]});
      out.triangleFilled.push_back(filled ? 1 : 0);
    }
    return true;
  }
  Octree& octree;
  const HoleClosingReport* report;
  std::map<std::pair<uint64_t, uint64_t>, uint32_t> points;
  Extracted out;
};

// Corner values of every finest cell (the ones meshed), bit for bit.
class Snapshot : public OctreeVisitor {
public:
  explicit Snapshot(int finest) : finest(finest) {}
  bool visit(CellDescriptor& d) override {
    const OctreeNode* n = d.node;
    if (n->children || n->level != finest || n->state != FinestLeaf) return true;
    std::array<uint32_t, 8> bits{};
    for (int c = 0; c < 8; ++c)
      if (n->hasCorner(c)) std::memcpy(&bits[size_t(c)], n->cornerValue(c), 4);
    cells.emplace_back(n, bits);
    return true;
  }
  int finest;
  std::vector<std::pair<const OctreeNode*, std::array<uint32_t, 8>>> cells;
};

struct Closed {
  std::unique_ptr<Octree> octree;
  HoleClosingReport report;
  Extracted extracted;
};

// The field of a cloud at depth, its holes closed, and the mesh.
Closed closeCloud(const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals,
                  const HoleClosingParams& params, int depth) {
  DistanceFieldParams field;
  field.depth = depth;
  Closed run;
  QString error;
  run.octree = createDistanceField(positions, normals, field, &error);
  EXPECT_TRUE(run.octree) << qPrintable(error);
  if (!run.octree) return run;
  NarrowBand band(run.octree.get());
  band.buildNarrowBand();
  Snapshot before(run.octree->rootLevel - run.octree->depth);
  run.octree->traverse(before);
  EXPECT_TRUE(closeHoles(*run.octree, band, params, run.report, &error)) << qPrintable(error);
  // The measured surface is left alone: a cell that is not listed as filled
  // keeps every corner value it had.
  int changed = 0;
  for (const auto& [node, bits] : before.cells) {
    if (run.report.isFilledCell(*node)) continue;
    for (int c = 0; c < 8; ++c) {
      uint32_t now = 0;
      if (node->hasCorner(c)) std::memcpy(&now, node->cornerValue(c), 4);
      if (now != bits[size_t(c)]) {
        ++changed;
        break;
      }
    }
  }
  EXPECT_EQ(changed, 0) << "cells outside the fill whose corner values changed";
  Extractor extractor(*run.octree, &run.report);
  run.octree->traverse(extractor);
  run.extracted = std::move(extractor.out);
  return run;
}

// Every finest cell's corner bits by location code, and what the report
// says of each hole.
std::vector<uint64_t> closedState(const Closed& run) {
  Snapshot after(run.octree->rootLevel - run.octree->depth);
  run.octree->traverse(after);
  std::vector<uint64_t> out;
  for (const auto& [node, bits] : after.cells) {
    out.push_back(packCell(*node));
    for (uint32_t b : bits) out.push_back(b);
  }
  out.insert(out.end(), run.report.filledCells.begin(), run.report.filledCells.end());
  for (const HoleReport& h : run.report.holes)
    out.insert(out.end(), {uint64_t(h.rimCells), uint64_t(h.cellsAdded), uint64_t(h.heights), uint64_t(h.sweeps),
                           uint64_t(h.closed), uint64_t(h.volume), uint64_t(h.spanned)});
  return out;
}

Closed closeSphere(float radius, const HoleClosingParams& params, int depth = 6) {
  shapes::Cloud cloud = shapes::sphereWithHole(20000, 1.0f, CapHeight);
  for (Vector3D& p : cloud.positions) p *= radius;
  return closeCloud(cloud.positions, cloud.normals, params, depth);
}

TEST(HoleClosing, LargeCapClosesWithoutCrackAndStaysCurved) {
  const float radius = 1.0f;
  const Closed run = closeSphere(radius, HoleClosingParams());
  ASSERT_TRUE(run.octree);
  ASSERT_EQ(run.report.holes.size(), 1u);
  const HoleReport& hole = run.report.holes[0];
  EXPECT_TRUE(hole.closed);
  EXPECT_GT(hole.cellsAdded, 0);
  EXPECT_GT(hole.normal.z, 0.99f);  // the patch stands on the cap's axis

  const MeshTopology top = measureTopology(run.extracted.mesh);
  EXPECT_EQ(top.openEdges, 0);
  EXPECT_EQ(top.nonManifoldEdges, 0);
  EXPECT_EQ(top.components, 1);

  // Over the cap the surface is invented; it must lie on the sphere, not on
  // the flat lid across the rim (whose centre sits 0.3 radii inside).
  const float cell = run.octree->cellSize[run.octree->depth];
  int overCap = 0, flagged = 0;
  float worst = 0.0f;
  const TriangleMesh& mesh = run.extracted.mesh;
  for (size_t t = 0; t < mesh.triangles.size(); ++t) {
    const Vector3D p = mesh.vertices[mesh.triangles[t][0]];
    if (p.z <= 0.9f * radius) continue;  // well inside the cap, away from the band's rim
    ++overCap;
    flagged += run.extracted.triangleFilled[t];
    worst = std::max(worst, std::fabs(p.getLength() - radius));
  }
  ASSERT_GT(overCap, 100);
  EXPECT_LT(worst, 0.5f * cell) << "largest distance from the sphere over the cap (a flat lid: 7 cells)";
  EXPECT_EQ(flagged, overCap) << "every triangle over the cap comes from a filled cell";

  // Filled cells only over the hole: away from it the band is untouched.
  int measuredFlagged = 0;
  for (size_t t = 0; t < mesh.triangles.size(); ++t)
    if (run.extracted.triangleFilled[t] && mesh.vertices[mesh.triangles[t][0]].z < 0.5f * radius) ++measuredFlagged;
  EXPECT_EQ(measuredFlagged, 0);
}

TEST(HoleClosing, HoleOverTheLimitStaysOpenAndIsReported) {
  HoleClosingParams params;
  params.maxHole = 0.1;
  const Closed run = closeSphere(1.0f, params);
  ASSERT_TRUE(run.octree);
  ASSERT_EQ(run.report.holes.size(), 1u);
  const HoleReport& hole = run.report.holes[0];
  EXPECT_FALSE(hole.closed);
  EXPECT_EQ(run.report.cellsAdded, 0);
  EXPECT_TRUE(run.report.filledCells.empty());
  // The cut's radius is sin(acos 0.7) = 0.714 radii; the rim cells sit where
  // the band's extrapolation ends, up to the band width (plus the near box)
  // inside it. Diagonal of the cloud's box (2 x 2 x 1.7 radii): 3.30.
  const double cell = run.octree->cellSize[run.octree->depth];
  const double width = (run.octree->narrowBandWidth + 2) * cell;
  EXPECT_LE(hole.size, 0.714 / 3.30);
  EXPECT_GE(hole.size, (0.714 - width) / 3.30);
  EXPECT_GT(hole.rimCells, 20);
  EXPECT_GT(measureTopology(run.extracted.mesh).openEdges, 0);
}

// The rim index that closing builds from the rim cells it found must be the
// one the walk over the band's flags builds: the same cells in band order.
TEST(HoleClosing, RimIndexHoldsTheFlaggedCellsInBandOrder) {
  const shapes::Cloud cloud = shapes::sphereWithHole(20000, 1.0f, CapHeight);
  DistanceFieldParams field;
  field.depth = 6;
  QString error;
  std::unique_ptr<Octree> octree = createDistanceField(cloud.positions, cloud.normals, field, &error);
  ASSERT_TRUE(octree) << qPrintable(error);
  NarrowBand band(octree.get());
  band.buildNarrowBand();
  HoleClosingReport report;
  ASSERT_TRUE(closeHoles(*octree, band, HoleClosingParams(), report, &error)) << qPrintable(error);
  ASSERT_EQ(report.holes.size(), 1u);
  ASSERT_EQ(band.boundaryCount, report.holes[0].rimCells);
  ASSERT_GT(band.boundaryCount, 20);
  const std::vector<Vector3D> found(band.boundaryPositions, band.boundaryPositions + band.boundaryCount);
  buildRimIndex(band);
  int flagged = 0;
  for (const OctreeNode* c : band.bandNodes) flagged += c->boundary;
  EXPECT_EQ(flagged, band.boundaryCount);
  for (int i = 0; i < band.boundaryCount; ++i) ASSERT_EQ(found[size_t(i)], band.boundaryPositions[i]) << i;
}

TEST(HoleClosing, UnitOfTheScanChangesNothing) {
  const Closed small = closeSphere(0.001f, HoleClosingParams());
  const Closed large = closeSphere(1000.0f, HoleClosingParams());
  ASSERT_TRUE(small.octree && large.octree);
  EXPECT_EQ(small.report.filledCells, large.report.filledCells);
  ASSERT_FALSE(small.report.filledCells.empty());
  // Corner values are floats of the scan's unit, so a vertex whose value
  // rounds to the other side of zero may flip a cell's configuration: the
  // meshes agree in geometry (every vertex of one lies on a vertex of the
  // other, scaled) and nearly in size, not necessarily triangle for triangle.
  const TriangleMesh& a = small.extracted.mesh;
  const TriangleMesh& b = large.extracted.mesh;
  const double ratio = double(a.triangles.size()) / double(b.triangles.size());
  EXPECT_NEAR(ratio, 1.0, 0.005);
  const float cell = small.octree->cellSize[small.octree->depth] * 1.0e6f;
  auto farthest = [](const TriangleMesh& from, float scaleFrom, const TriangleMesh& to, float scaleTo) {
    float worst = 0.0f;
    for (const Vector3D& v : from.vertices) {
      float best = 1e30f;
      for (const Vector3D& w : to.vertices) best = std::min(best, (v * scaleFrom - w * scaleTo).getSquaredLength());
      worst = std::max(worst, std::sqrt(best));
    }
    return worst;
  };
  EXPECT_LT(farthest(a, 1.0e6f, b, 1.0f), 0.05f * cell);
  EXPECT_LT(farthest(b, 1.0f, a, 1.0e6f), 0.05f * cell);
}

// A ball-shaped hole on the top of a thin tube: its rim bends round the tube,
// so no plane across it sees the missing surface as a height field; the
// field itself is filled over the hole's region.
// A torus scan with a ball cut out of its top: a rim round the tube.
shapes::Cloud tubeWithHole(float major, float minor, const Vector3D& centre, float ball) {
  shapes::Cloud cloud = shapes::torus(40000, major, minor);
  size_t kept = 0;
  for (size_t i = 0; i < cloud.size(); ++i) {
    if ((cloud.positions[i] - centre).getLength() < ball) continue;
    cloud.positions[kept] = cloud.positions[i];
    cloud.normals[kept] = cloud.normals[i];
    ++kept;
  }
  cloud.positions.resize(kept);
  cloud.normals.resize(kept);
  return cloud;
}

TEST(HoleClosing, HoleOnThinTubeClosesOnTheTube) {
  const float major = 1.0f, minor = 0.35f;
  const Vector3D centre(major, 0.0f, minor);
  const float ball = 0.45f;
  const shapes::Cloud cloud = tubeWithHole(major, minor, centre, ball);
  ASSERT_LT(cloud.size(), 40000u * 98 / 100);

  const Closed run = closeCloud(cloud.positions, cloud.normals, HoleClosingParams(), 6);
  ASSERT_TRUE(run.octree);
  const HoleClosingReport& report = run.report;
  ASSERT_EQ(report.holes.size(), 1u);
  EXPECT_TRUE(report.holes[0].closed);
  EXPECT_TRUE(report.holes[0].volume);
  const Octree* octree = run.octree.get();
  const Extracted& out = run.extracted;

  const MeshTopology top = measureTopology(out.mesh);
  EXPECT_EQ(top.openEdges, 0);
  EXPECT_EQ(top.nonManifoldEdges, 0);
  EXPECT_EQ(top.components, 1);

  // The invented surface lies on the tube, not on a lid across the rim
  // (which sits up to 0.13 below the tube's top there: 4 cells).
  const float cell = octree->cellSize[octree->depth];
  auto offTube = [&](const Vector3D& p) {
    const float ring = std::hypot(p.x, p.y) - major;
    return std::fabs(std::hypot(ring, p.z) - minor);
  };
  int filled = 0, overHole = 0;
  float worst = 0.0f;
  for (size_t t = 0; t < out.mesh.triangles.size(); ++t) {
    const Vector3D p = out.mesh.vertices[out.mesh.triangles[t][0]];
    if (!out.triangleFilled[t]) continue;
    ++filled;
    worst = std::max(worst, offTube(p));
    if ((p - centre).getLength() < 0.5f * ball) ++overHole;
  }
  EXPECT_GT(overHole, 20);
  EXPECT_LT(worst, 1.0f * cell) << "largest distance of a filled triangle from the tube";
  // Filled triangles stay near the hole.
  int far = 0;
  for (size_t t = 0; t < out.mesh.triangles.size(); ++t)
    if (out.triangleFilled[t] && (out.mesh.vertices[out.mesh.triangles[t][0]] - centre).getLength() > ball + 8 * cell) ++far;
  EXPECT_EQ(far, 0) << "of " << filled << " filled triangles";
}

// A bumpy tube with three balls cut out. The first one's height field used
// to settle with the grown patch short of part of the rim; a rim that turns
// this far now goes to the volumetric fill first. Either way every hole
// must close, with no open edge and no stray piece. The fill's boxes here
// are wider than a word of bits per row: the same field on one thread and
// on three.
TEST(HoleClosing, HolesOnABumpyTubeCloseWithoutOpenEdgeOrStrayPiece) {
  const double major = 1.0, minor = 0.35, bump = 0.2;
  auto at = [&](double u, double w) {
    const double rr = minor * (1 + bump * std::sin(5 * u) * std::cos(3 * w));
    return std::array<double, 3>{(major + rr * std::cos(w)) * std::cos(u), (major + rr * std::cos(w)) * std::sin(u),
                                 rr * std::sin(w)};
  };
  // Three balls as one synthetic scan cut them.
  const std::array<std::array<double, 4>, 3> balls = {{{-1.1727, 0.7035, -0.0733, 0.4298},
                                                      {0.5071, 0.3945, -0.0459, 0.4043},
                                                      {0.9459, -0.3049, -0.3461, 0.3920}}};
  shapes::Cloud cloud;
  const int around = 400, ring = 128;
  const double h = 1e-5, tau = 6.283185307179586;
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < ring; ++j) {
      const double u = tau * i / around, w = tau * (j + 0.5 * (i % 2)) / ring;
      const auto p = at(u, w), pu = at(u + h, w), pw = at(u, w + h);
      bool cut = false;
      for (const auto& b : balls) cut = cut || std::hypot(p[0] - b[0], p[1] - b[1], p[2] - b[2]) < b[3];
      if (cut) continue;
      const Vector3D du(float(pu[0] - p[0]), float(pu[1] - p[1]), float(pu[2] - p[2]));
      const Vector3D dw(float(pw[0] - p[0]), float(pw[1] - p[1]), float(pw[2] - p[2]));
      Vector3D n = Vector3D::crossProduct(du, dw);
      const Vector3D out(float(p[0] - major * std::cos(u)), float(p[1] - major * std::sin(u)), float(p[2]));
      if (Vector3D::dotProduct(n, out) < 0) n = -n;
      cloud.positions.push_back(Vector3D(float(p[0]), float(p[1]), float(p[2])));
      cloud.normals.push_back(n * (1.0f / n.getLength()));
    }

  HoleClosingParams params;
  params.threads = 3;
  const Closed run = closeCloud(cloud.positions, cloud.normals, params, 8);
  ASSERT_TRUE(run.octree);
  ASSERT_EQ(run.report.holes.size(), 3u);
  int volume = 0;
  for (const HoleReport& hole : run.report.holes) {
    EXPECT_TRUE(hole.closed) << hole.rimCells << " " << hole.volume;
    volume += hole.volume;
  }
  EXPECT_GT(volume, 0) << "no hole went to the volumetric fill";
  const MeshTopology top = measureTopology(run.extracted.mesh);
  EXPECT_EQ(top.openEdges, 0);
  EXPECT_EQ(top.nonManifoldEdges, 0);
  EXPECT_EQ(top.components, 1);

  params.threads = 1;
  const Closed one = closeCloud(cloud.positions, cloud.normals, params, 8);
  ASSERT_TRUE(one.octree);
  EXPECT_TRUE(closedState(one) == closedState(run));
}

// A cap small enough that the band's extrapolation past the rim meets over
// it at depth 6: no vertex over it is undefined, so the rim test sees no
// hole, and the band's surface there is the rim's tangent planes carried
// straight on, a cone standing up to a cell or two outside the sphere.
TEST(HoleClosing, CapTheBandSpansIsFoundAndFilledOnTheSphere) {
  const float capHeight = 0.95f;  // a cut of radius 0.31: 7.8 cells
  const shapes::Cloud cloud = shapes::sphereWithHole(20000, 1.0f, capHeight);
  const Closed run = closeCloud(cloud.positions, cloud.normals, HoleClosingParams(), 6);
  ASSERT_TRUE(run.octree);
  ASSERT_EQ(run.report.holes.size(), 1u);
  const HoleReport& hole = run.report.holes[0];
  EXPECT_TRUE(hole.spanned);
  EXPECT_TRUE(hole.closed);
  EXPECT_FALSE(hole.volume);
  EXPECT_GT(hole.normal.z, 0.99f);

  const MeshTopology top = measureTopology(run.extracted.mesh);
  EXPECT_EQ(top.openEdges, 0);
  EXPECT_EQ(top.nonManifoldEdges, 0);
  EXPECT_EQ(top.components, 1);

  const float cell = run.octree->cellSize[run.octree->depth];
  const TriangleMesh& mesh = run.extracted.mesh;
  float worst = 0.0f;
  int overCap = 0, flagged = 0;
  for (size_t t = 0; t < mesh.triangles.size(); ++t) {
    const Vector3D p = mesh.vertices[mesh.triangles[t][0]];
    if (p.z < capHeight) continue;
    ++overCap;
    flagged += run.extracted.triangleFilled[t];
    worst = std::max(worst, std::fabs(p.getLength() - 1.0f));
  }
  ASSERT_GT(overCap, 100);
  EXPECT_LT(worst, 0.25f * cell) << "largest distance from the sphere over the cap (the band's cone: about a cell)";
  EXPECT_EQ(flagged, overCap) << "every triangle over the cap comes from a filled cell";
}

// In a random sample about a finest cell apart the gaps between points thin
// the band as a small hole does; given the spacing, they are not taken for
// holes, and the closed sphere comes out as it was measured.
TEST(HoleClosing, GapsOfASparseRandomSampleAreNoHoles) {
  std::mt19937 random(5);
  std::normal_distribution<float> gauss;
  std::vector<Vector3D> positions, normals;
  for (int i = 0; i < 6300; ++i) {
    Vector3D p(gauss(random), gauss(random), gauss(random));
    p = p / p.getLength();
    positions.push_back(p);
    normals.push_back(p);
  }
  const Closed unknown = closeCloud(positions, normals, HoleClosingParams(), 7);
  ASSERT_TRUE(unknown.octree);
  const float cell = unknown.octree->cellSize[unknown.octree->depth];
  HoleClosingParams given;
  given.pointSpacing = meanNearestSpacing(positions);
  ASSERT_GT(given.pointSpacing, cell) << "the sample must be sparser than the guard";
  EXPECT_FALSE(unknown.report.holes.empty()) << "the gaps must thin the band, or the fixture shows nothing";

  const Closed run = closeCloud(positions, normals, given, 7);
  ASSERT_TRUE(run.octree);
  EXPECT_TRUE(run.report.holes.empty());
  EXPECT_TRUE(run.report.filledCells.empty());
  const MeshTopology top = measureTopology(run.extracted.mesh);
  EXPECT_EQ(top.openEdges, 0);
  EXPECT_EQ(top.components, 1);
}

// A hole round a tube (the volumetric fill) and a cap the band spans (the
// height field over thin cells): the same field and report at every count.
TEST(HoleClosing, SameFieldAtEveryThreadCount) {
  const shapes::Cloud tube = tubeWithHole(1.0f, 0.35f, Vector3D(1.0f, 0.0f, 0.35f), 0.45f);
  const shapes::Cloud cap = shapes::sphereWithHole(20000, 1.0f, 0.95f);
  for (const shapes::Cloud* cloud : {&tube, &cap}) {
    HoleClosingParams params;
    params.threads = 1;
    const Closed one = closeCloud(cloud->positions, cloud->normals, params, 6);
    ASSERT_TRUE(one.octree);
    ASSERT_EQ(one.report.holes.size(), 1u);
    EXPECT_TRUE(one.report.holes[0].closed);
    EXPECT_NE(one.report.holes[0].volume, one.report.holes[0].spanned);
    const std::vector<uint64_t> expected = closedState(one);
    for (int threads : {2, 8}) {
      params.threads = threads;
      const Closed many = closeCloud(cloud->positions, cloud->normals, params, 6);
      ASSERT_TRUE(many.octree);
      EXPECT_TRUE(closedState(many) == expected) << threads << " threads";
    }
  }
}

TEST(HoleClosing, ParametersOutOfRangeAreRefused) {
  struct Case {
    const char* name;
    HoleClosingParams params;
    const char* message;
  };
  HoleClosingParams base;
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change, const char* message) {
    HoleClosingParams p = base;
    change(p);
    cases.push_back({name, p, message});
  };
  add("sign change 0", [](HoleClosingParams& p) { p.signChange = 0; }, "sign change 0 outside 1..26");
  add("undefined 27", [](HoleClosingParams& p) { p.undefined = 27; }, "undefined 27 outside 1..26");
  add("max hole 0", [](HoleClosingParams& p) { p.maxHole = 0.0; }, "max hole 0 outside (0, 10]");
  add("max hole NaN", [](HoleClosingParams& p) { p.maxHole = std::nan(""); }, "max hole nan outside (0, 10]");
  add("tolerance 2", [](HoleClosingParams& p) { p.tolerance = 2.0; }, "tolerance 2 outside (0, 1]");
  add("sweeps 0", [](HoleClosingParams& p) { p.maxSweeps = 0; }, "max sweeps 0 outside 1..100000");
  add("shell 1", [](HoleClosingParams& p) { p.shell = 1; }, "shell 1 outside 2..20");
  add("negative spacing", [](HoleClosingParams& p) { p.pointSpacing = -1.0; }, "point spacing -1 not finite and >= 0");
  add("threads -1", [](HoleClosingParams& p) { p.threads = -1; }, "threads -1 outside 0..1024");

  const shapes::Cloud cloud = shapes::sphereWithHole(4000, 1.0f, CapHeight);
  DistanceFieldParams field;
  field.depth = 5;
  std::unique_ptr<Octree> octree(createDistanceField(cloud.positions, cloud.normals, field));
  ASSERT_TRUE(octree);
  NarrowBand band(octree.get());
  band.buildNarrowBand();
  const size_t bandBefore = band.bandNodes.size();
  for (const Case& c : cases) {
    HoleClosingReport report;
    report.cellsAdded = 7;
    QString error;
    EXPECT_FALSE(closeHoles(*octree, band, c.params, report, &error)) << c.name;
    EXPECT_EQ(error, QString(c.message)) << c.name;
    EXPECT_EQ(report.cellsAdded, 0) << c.name;
  }
  EXPECT_EQ(band.bandNodes.size(), bandBefore);

  Octree empty;
  NarrowBand other(&empty);
  HoleClosingReport report;
  QString error;
  EXPECT_FALSE(closeHoles(*octree, other, base, report, &error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
