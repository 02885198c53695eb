#include "preprocessing/cleaning.h"

#include "distancefield/distancefield.h"
#include "pipeline/repair.h"
#include "preprocessing/classification.h"
#include "preprocessing/spacing.h"
#include "reconstruction/meshcleanup.h"
#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

PointCloud toCloud(const shapes::Cloud& c) {
  PointCloud cloud;
  cloud.positions = c.positions;
  cloud.normals = c.normals;
  return cloud;
}

// Outward direction of the true surface at p, for the shapes used here.
using Outward = std::function<Vector3D(const Vector3D&)>;
const Outward sphereOutward = [](const Vector3D& p) { return p; };
const Outward torusOutward = [](const Vector3D& p) {
  Vector3D ring(p.x, p.y, 0.0f);
  ring = ring / ring.getLength();
  return p - ring;
};

size_t inward(const PointCloud& cloud, const Outward& outward) {
  size_t n = 0;
  for (size_t i = 0; i < cloud.size(); ++i)
    if (Vector3D::dotProduct(cloud.normals[i], outward(cloud.positions[i])) <= 0.0f) ++n;
  return n;
}

// Flips the normals within angleDegrees of the unit direction axis (as seen
// from the origin): a patch, larger than any neighbourhood.
void flipCap(PointCloud& c, Vector3D axis, float angleDegrees) {
  axis = axis / axis.getLength();
  const float cosine = std::cos(angleDegrees * 3.14159265f / 180.0f);
  for (size_t i = 0; i < c.size(); ++i)
    if (Vector3D::dotProduct(c.positions[i], axis) / c.positions[i].getLength() > cosine) c.normals[i] = -c.normals[i];
}

void flipEvery(PointCloud& c, size_t step, size_t first = 0) {
  for (size_t i = first; i < c.size(); i += step) c.normals[i] = -c.normals[i];
}

// Pieces and open edges of the mesh the repair road makes from the cloud.
// The dialog's road on the cloud as it is: no cleaning, every piece kept.
MeshTopology repairTopology(const PointCloud& cloud, int depth = 6) {
  RepairParams p;
  p.field.depth = depth;
  p.clean = false;
  p.fill = RepairParams::Diffusion;
  p.keepPieces = true;
  RepairReport report;
  TriangleMesh mesh;
  QString error;
  EXPECT_TRUE(repair(cloud, p, mesh, report, &error)) << qPrintable(error);
  return measureTopology(mesh);
}

}  // namespace

TEST(Cleaning, FlippedPatchesAndIsolatedFlipsComeOutOutward) {
  struct Case {
    const char* name;
    PointCloud cloud;
    Outward outward;
    CleaningParams::OrientMethod method;
  };
  PointCloud sphere = toCloud(shapes::sphere(6000));
  flipCap(sphere, Vector3D(0, 0, 1), 35.0f);
  flipCap(sphere, Vector3D(1, -1, 0), 20.0f);
  flipEvery(sphere, 97);
  PointCloud torus = toCloud(shapes::torus(8000));
  for (size_t i = 0; i < torus.size(); ++i)  // a band around the tube
    if (torus.positions[i].x > 0.6f && std::fabs(torus.positions[i].y) < 0.3f) torus.normals[i] = -torus.normals[i];
  flipEvery(torus, 53, 5);
  const Case cases[] = {
      {"sphere, auto", sphere, sphereOutward, CleaningParams::Auto},
      {"sphere, tree", sphere, sphereOutward, CleaningParams::Tree},
      {"torus, auto", torus, torusOutward, CleaningParams::Auto},
  };
  for (const Case& c : cases) {
    ASSERT_GT(inward(c.cloud, c.outward), c.cloud.size() / 20) << c.name;
    PointCloud cloud = c.cloud;
    CleaningParams p;
    p.orientMethod = c.method;
    CleaningReport r;
    QString error;
    ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << c.name << qPrintable(error);
    EXPECT_EQ(cloud.size(), c.cloud.size()) << c.name << ": flipped normals are turned, not deleted";
    EXPECT_EQ(inward(cloud, c.outward), 0u) << c.name;
    EXPECT_EQ(r.flipped, inward(c.cloud, c.outward)) << c.name;
    EXPECT_GT(r.agreementAfter, r.agreementBefore) << c.name;
  }
}

TEST(Cleaning, FlippedCloudRepairsIntoOneClosedPiece) {
  PointCloud cloud = toCloud(shapes::sphere(6000));
  flipCap(cloud, Vector3D(0, 1, 1), 30.0f);
  flipEvery(cloud, 61);
  const MeshTopology dirty = repairTopology(cloud);
  EXPECT_TRUE(dirty.components > 1 || dirty.openEdges > 0) << "the flipped normals should break the uncleaned surface";

  CleaningReport r;
  QString error;
  ASSERT_TRUE(cleanCloud(cloud, CleaningParams(), r, &error)) << qPrintable(error);
  const MeshTopology clean = repairTopology(cloud);
  EXPECT_EQ(clean.components, 1);
  EXPECT_EQ(clean.openEdges, 0);
  EXPECT_EQ(clean.nonManifoldEdges, 0);
}

// Under noise in the normals the region growing stops at noisy normals as
// often as at flipped ones; flipping what it misses must not be kept blindly.
TEST(Cleaning, NoisyNormalsWithFlipsEndConsistent) {
  PointCloud cloud = toCloud(shapes::sphere(8000));
  shapes::Random random(11);
  for (Vector3D& n : cloud.normals) {
    n += Vector3D(static_cast<float>(random.normal()), static_cast<float>(random.normal()),
                  static_cast<float>(random.normal())) * 0.45f;
    n = n / n.getLength();
  }
  flipEvery(cloud, 67, 3);
  const size_t before = inward(cloud, sphereOutward);
  CleaningReport r;
  QString error;
  ASSERT_TRUE(cleanCloud(cloud, CleaningParams(), r, &error)) << qPrintable(error);
  // A few normals tilted past 90 degrees by the noise itself may stay.
  EXPECT_LT(inward(cloud, sphereOutward), before / 20);
  EXPECT_GE(r.agreementAfter, r.agreementBefore);
}

TEST(Cleaning, OutliersAreDroppedAndDoNotMakePieces) {
  PointCloud cloud = toCloud(shapes::sphere(6000));
  const size_t surface = cloud.size();
  shapes::Random random(3);
  for (int i = 0; i < 120; ++i) {  // 2%, anywhere in the box, random normals
    Vector3D p;
    do {
      p = Vector3D(static_cast<float>(random.uniform() * 2.4 - 1.2), static_cast<float>(random.uniform() * 2.4 - 1.2),
                   static_cast<float>(random.uniform() * 2.4 - 1.2));
    } while (std::fabs(p.getLength() - 1.0f) < 0.1f);
    Vector3D n(static_cast<float>(random.normal()), static_cast<float>(random.normal()), static_cast<float>(random.normal()));
    cloud.positions.push_back(p);
    cloud.normals.push_back(n / n.getLength());
  }
  EXPECT_GT(repairTopology(cloud).components, 1) << "the outliers should make pieces of their own";

  CleaningReport r;
  QString error;
  ASSERT_TRUE(cleanCloud(cloud, CleaningParams(), r, &error)) << qPrintable(error);
  size_t far = 0;
  for (const Vector3D& p : cloud.positions)
    if (std::fabs(p.getLength() - 1.0f) > 0.05f) ++far;
  EXPECT_EQ(far, 0u);
  EXPECT_GE(cloud.size(), surface - surface / 200) << "surface points kept";
  EXPECT_EQ(r.dropped, surface + 120 - cloud.size());
  const MeshTopology t = repairTopology(cloud);
  EXPECT_EQ(t.components, 1);
  EXPECT_EQ(t.openEdges, 0);
}

// Strays within a spacing of the surface pass the outlier test and, unless
// the plane test takes them, each raises a bump in the field.
TEST(Cleaning, StraysNearTheSurfaceGoAndTheSurfaceStays) {
  struct Case {
    const char* name;
    shapes::Cloud shape;
    std::function<float(const Vector3D&)> offSurface;
  };
  const Case cases[] = {
      {"sphere", shapes::sphere(8000), [](const Vector3D& p) { return p.getLength() - 1.0f; }},
      {"torus", shapes::torus(8000), [](const Vector3D& p) { return torusOutward(p).getLength() - 0.35f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointCloud cloud = toCloud(c.shape);
    const size_t surface = cloud.size();
    const float spacing = sampledMeanSpacing(cloud.positions);
    shapes::Random random(5);
    for (size_t i = 0; i < surface; i += 100) {  // 1%, half a spacing to 0.9 off, random normals
      const float offset = spacing * static_cast<float>(0.5 + 0.4 * random.uniform()) * (random.uniform() < 0.5 ? -1 : 1);
      Vector3D n(static_cast<float>(random.normal()), static_cast<float>(random.normal()), static_cast<float>(random.normal()));
      cloud.positions.push_back(cloud.positions[i] + cloud.normals[i] * offset);
      cloud.normals.push_back(n / n.getLength());
    }
    CleaningReport r;
    QString error;
    ASSERT_TRUE(cleanCloud(cloud, CleaningParams(), r, &error)) << qPrintable(error);
    size_t off = 0;
    for (const Vector3D& p : cloud.positions)
      if (std::fabs(c.offSurface(p)) > 0.2f * spacing) ++off;
    EXPECT_EQ(off, 0u) << "strays kept";
    EXPECT_EQ(cloud.size(), surface) << "surface points dropped";
  }
}

// A crease's neighbours hold two faces' normals: their main direction may
// be the other face's, and a point there keeps the normal it was scanned with
// (at the corners some still take the main direction: 50 of 12000 here,
// against 281 when every point off it took it).
TEST(Cleaning, NormalsAtCreasesAreKept) {
  PointCloud cloud;
  shapes::Random random(7);
  for (int i = 0; i < 12000; ++i) {  // the cube [-1, 1]^3
    const int axis = i % 3, side = (i / 3) % 2 ? 1 : -1;
    Vector3D p, n;
    p[axis] = static_cast<float>(side);
    p[(axis + 1) % 3] = static_cast<float>(random.uniform() * 2 - 1);
    p[(axis + 2) % 3] = static_cast<float>(random.uniform() * 2 - 1);
    n[axis] = static_cast<float>(side);
    cloud.positions.push_back(p);
    cloud.normals.push_back(n);
  }
  CleaningParams p;
  p.denoise = false;  // the creases alone make the residual of a noisy scan
  CleaningReport r;
  QString error;
  ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << qPrintable(error);
  size_t wrong = 0;
  for (size_t i = 0; i < cloud.size(); ++i) {
    // A face normal that points out where the point lies on that face.
    const Vector3D& n = cloud.normals[i];
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (std::fabs(n[a]) > std::fabs(n[axis])) axis = a;
    if (!(std::fabs(n[axis]) > 0.999f && n[axis] * cloud.positions[i][axis] > 0.999f)) ++wrong;
  }
  EXPECT_LE(wrong, cloud.size() / 150) << r.normalsRefit << " refit, " << r.flipped << " flipped";
}

TEST(Cleaning, PositionsOnlyGetOrientedNormals) {
  struct Case {
    const char* name;
    shapes::Cloud shape;
    Outward outward;
    float noise;
  };
  shapes::Cloud two = shapes::sphere(3000, 0.5f, Vector3D(-1.2f, 0, 0));
  const shapes::Cloud small = shapes::sphere(2000, 0.3f, Vector3D(0.8f, 0.2f, 0));
  two.positions.insert(two.positions.end(), small.positions.begin(), small.positions.end());
  two.normals.insert(two.normals.end(), small.normals.begin(), small.normals.end());
  const Outward twoOutward = [](const Vector3D& p) {
    return p.x < -0.2f ? p - Vector3D(-1.2f, 0, 0) : p - Vector3D(0.8f, 0.2f, 0);
  };
  shapes::Cloud noisy = shapes::sphere(8000);
  shapes::addNormalNoise(noisy, 0.02f);  // about the point spacing
  const Case cases[] = {
      {"sphere", shapes::sphere(4000), sphereOutward, 0.0f},
      {"torus", shapes::torus(6000), torusOutward, 0.0f},
      {"two spheres", two, twoOutward, 0.0f},
      {"noisy sphere", noisy, sphereOutward, 0.02f},
  };
  for (const Case& c : cases) {
    for (const bool zeros : {false, true}) {
      PointCloud cloud = toCloud(c.shape);
      if (zeros) cloud.normals.assign(cloud.size(), Vector3D());
      else cloud.normals.clear();
      CleaningReport r;
      QString error;
      ASSERT_TRUE(cleanCloud(cloud, CleaningParams(), r, &error)) << c.name << qPrintable(error);
      EXPECT_TRUE(r.normalsEstimated) << c.name;
      ASSERT_TRUE(cloud.hasNormals()) << c.name;
      EXPECT_EQ(inward(cloud, c.outward), 0u) << c.name << (zeros ? ", zero normals" : ", no normals");
      for (const Vector3D& n : cloud.normals) ASSERT_NEAR(n.getLength(), 1.0f, 1e-4f) << c.name;
    }
  }
}

TEST(Cleaning, SomeZeroNormalsAreFilledIn) {
  PointCloud cloud = toCloud(shapes::sphere(3000));
  for (size_t i = 0; i < cloud.size(); i += 10) cloud.normals[i] = Vector3D();
  CleaningReport r;
  QString error;
  ASSERT_TRUE(cleanCloud(cloud, CleaningParams(), r, &error)) << qPrintable(error);
  EXPECT_FALSE(r.normalsEstimated);
  EXPECT_EQ(inward(cloud, sphereOutward), 0u);
}

TEST(Cleaning, EachStepOnlyWhenAsked) {
  PointCloud base = toCloud(shapes::sphere(4000));
  base.positions.push_back(Vector3D(3, 3, 3));
  base.normals.push_back(Vector3D(1, 0, 0));
  flipEvery(base, 41);
  const size_t flipped = inward(base, sphereOutward);

  struct Case {
    const char* name;
    std::function<void(CleaningParams&)> set;
    bool dropsOutlier, orients;
  };
  const Case cases[] = {
      {"defaults", [](CleaningParams&) {}, true, true},
      {"no outliers", [](CleaningParams& p) { p.outliers = false; }, false, true},
      {"no orientation", [](CleaningParams& p) { p.orient = false; }, true, false},
  };
  for (const Case& c : cases) {
    PointCloud cloud = base;
    CleaningParams p;
    c.set(p);
    CleaningReport r;
    QString error;
    ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << c.name << qPrintable(error);
    EXPECT_EQ(cloud.size(), c.dropsOutlier ? base.size() - 1 : base.size()) << c.name;
    EXPECT_EQ(inward(cloud, sphereOutward) <= 1, c.orients) << c.name;  // the kept outlier may face any way
    EXPECT_EQ(r.flipped, c.orients ? flipped : 0u) << c.name;
    EXPECT_FALSE(r.pointsSmoothed) << c.name;
    EXPECT_EQ(r.normalsSmoothed, 0u) << c.name;
  }
}

TEST(Cleaning, SmoothingNormalsAndPoints) {
  auto angleError = [](const PointCloud& c) {
    double sum = 0.0;
    for (size_t i = 0; i < c.size(); ++i)
      sum += 1.0 - Vector3D::dotProduct(c.normals[i], c.positions[i] / c.positions[i].getLength());
    return sum / static_cast<double>(c.size());
  };

  // Plane-fit normals over 15 neighbours of a noiseless sphere are close to
  // the true ones; the given normals here are tilted.
  PointCloud tilted = toCloud(shapes::sphere(6000));
  shapes::Random random(5);
  for (Vector3D& n : tilted.normals) {
    n += Vector3D(static_cast<float>(random.normal()), static_cast<float>(random.normal()), 0.0f) * 0.2f;
    n = n / n.getLength();
  }
  CleaningParams p;
  p.smoothNormalsK = 15;
  CleaningReport r;
  QString error;
  PointCloud cloud = tilted;
  ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << qPrintable(error);
  EXPECT_GT(r.normalsSmoothed, cloud.size() / 2);
  EXPECT_LT(angleError(cloud), angleError(tilted) / 4);
  EXPECT_EQ(inward(cloud, sphereOutward), 0u);

  // A plane, so that the filter's shrinking of curved surfaces stays out.
  shapes::Cloud plane = shapes::planeGrid(60, 60, 0.02f);
  shapes::addNormalNoise(plane, 0.01f);
  auto heightError = [](const PointCloud& c) {
    double sum = 0.0;
    for (const Vector3D& q : c.positions) sum += static_cast<double>(q.z) * q.z;
    return std::sqrt(sum / static_cast<double>(c.size()));
  };
  p = CleaningParams();
  p.outliers = false;
  p.orient = false;
  p.smoothPointsSigma = 4.0f;
  cloud = toCloud(plane);
  ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << qPrintable(error);
  EXPECT_TRUE(r.pointsSmoothed);
  EXPECT_LT(heightError(cloud), heightError(toCloud(plane)) / 2);
}

TEST(Cleaning, ParametersAreCheckedOnEntry) {
  struct Case {
    const char* name;
    std::function<void(CleaningParams&)> set;
    const char* mentions;
  };
  const Case cases[] = {
      {"outlier k", [](CleaningParams& p) { p.outlierNeighbours = 1; }, "outlier neighbours 1 outside 2..99"},
      {"orient k", [](CleaningParams& p) { p.orientNeighbours = 100; }, "orientation neighbours 100 outside 3..99"},
      {"smooth k", [](CleaningParams& p) { p.smoothNormalsK = 2; }, "smooth-normals neighbours 2 outside 3..99"},
      {"tolerance", [](CleaningParams& p) { p.outlierTolerance = 0.0f; }, "outlier tolerance 0"},
      {"plane", [](CleaningParams& p) { p.planeTolerance = NAN; }, "plane tolerance nan"},
      {"sigma", [](CleaningParams& p) { p.smoothPointsSigma = -1.0f; }, "smooth-points sigma -1 outside 0..20"},
      {"threads", [](CleaningParams& p) { p.threads = -1; }, "thread count -1 outside 0..1024"},
  };
  const PointCloud original = toCloud(shapes::sphere(500));
  for (const Case& c : cases) {
    CleaningParams p;
    c.set(p);
    PointCloud cloud = original;
    CleaningReport r;
    QString error;
    EXPECT_FALSE(cleanCloud(cloud, p, r, &error)) << c.name;
    EXPECT_TRUE(error.contains(c.mentions)) << c.name << ": " << qPrintable(error);
    EXPECT_EQ(cloud.positions, original.positions) << c.name;
  }
  PointCloud few = toCloud(shapes::sphere(8));
  CleaningReport r;
  QString error;
  EXPECT_FALSE(cleanCloud(few, CleaningParams(), r, &error));
  EXPECT_TRUE(error.contains("8 points")) << qPrintable(error);
  EXPECT_FALSE(estimateNormals(few, 10, &error));
}

TEST(Cleaning, NonFinitePointsAreDropped) {
  PointCloud cloud = toCloud(shapes::sphere(2000));
  cloud.positions[7] = Vector3D(NAN, 0, 0);
  cloud.positions[900] = Vector3D(0, INFINITY, 0);
  for (const bool outliers : {true, false}) {
    PointCloud c = cloud;
    CleaningParams p;
    p.outliers = outliers;
    CleaningReport r;
    QString error;
    ASSERT_TRUE(cleanCloud(c, p, r, &error)) << qPrintable(error);
    EXPECT_EQ(c.size(), cloud.size() - 2) << outliers;
    for (const Vector3D& q : c.positions) ASSERT_TRUE(std::isfinite(q.getLength()));
  }
}

TEST(Cleaning, AutoDepthFollowsThePointSpacing) {
  // The finest cell nearest 1.5 spacings on a log scale is within a factor
  // sqrt(2) of that, unless the depth range clamps.
  for (const int n : {2000, 20000, 200000}) {
    const PointCloud cloud = toCloud(shapes::sphere(n));
    const int d = autoDepth(cloud);
    const float spacing = meanNearestSpacing(cloud.positions);
    const float cell = 2.0f * rootHalfSize(2.0f, 1.0f, d, 5) / std::ldexp(1.0f, d);
    EXPECT_LT(std::fabs(std::log(cell / (1.5f * spacing))), std::log(std::sqrt(2.0f)) + 0.05f) << n << " points, depth " << d;
  }
  EXPECT_EQ(autoDepth(toCloud(shapes::sphere(200))), 4);
  EXPECT_EQ(autoDepth(toCloud(shapes::sphere(200000)), 5, 1.0f, 4, 6), 6);
  EXPECT_EQ(autoDepth(PointCloud()), 4);
}

TEST(Cleaning, PlaneResidualTellsNoisyScans) {
  shapes::Cloud noisy = shapes::sphere(20000);
  shapes::addNormalNoise(noisy, 0.01f);  // about the spacing, 0.025
  const double clean = planeResidual(toCloud(shapes::sphere(20000)));
  const double rough = planeResidual(toCloud(noisy));
  EXPECT_LT(clean, NoisyResidual);
  EXPECT_GT(rough, NoisyResidual);
  EXPECT_EQ(fieldForResidual(clean).method, TangentPlane);
  EXPECT_EQ(fieldForResidual(clean).smoothIterations, 0);
  EXPECT_EQ(fieldForResidual(rough).method, WeightedLeastSquares);
  EXPECT_GT(fieldForResidual(rough).smoothIterations, 0);
}

namespace {
double rmsOffSphere(const std::vector<Vector3D>& points) {
  double squares = 0.0;
  for (const Vector3D& q : points) squares += std::pow(q.getLength() - 1.0, 2);
  return std::sqrt(squares / static_cast<double>(points.size()));
}
}  // namespace

// Noise about the spacing (0.02 on a unit sphere of 30k points, spacing
// 0.02): the points must come much nearer the true surface, facing as they
// did, the same on any thread count. A clean scan stays bit for bit.
TEST(Cleaning, NoisyScanIsDenoisedCleanScanIsLeftAlone) {
  const PointCloud clean = toCloud(shapes::sphere(30000));
  CleaningParams p;
  CleaningReport r;
  QString error;
  PointCloud cleaned = clean;
  ASSERT_TRUE(cleanCloud(cleaned, p, r, &error)) << qPrintable(error);
  EXPECT_LT(r.residualBefore, NoisyResidual);
  EXPECT_EQ(r.denoisePasses, 0);
  EXPECT_EQ(r.residual, r.residualBefore);
  p.denoise = false;
  PointCloud undenoised = clean;
  ASSERT_TRUE(cleanCloud(undenoised, p, r, &error)) << qPrintable(error);
  EXPECT_EQ(cleaned.positions, undenoised.positions);
  EXPECT_EQ(cleaned.normals, undenoised.normals);

  shapes::Cloud shape = shapes::sphere(30000);
  shapes::addNormalNoise(shape, 0.02f);
  const PointCloud noisy = toCloud(shape);
  p.denoise = true;
  PointCloud one = noisy, four = noisy;
  CleaningReport r1, r4;
  p.threads = 1;
  ASSERT_TRUE(cleanCloud(one, p, r1, &error)) << qPrintable(error);
  p.threads = 4;
  ASSERT_TRUE(cleanCloud(four, p, r4, &error)) << qPrintable(error);
  EXPECT_GT(r1.residualBefore, NoisyResidual);
  EXPECT_GT(r1.denoisePasses, 0);
  EXPECT_LT(r1.residual, DenoisedResidual);
  EXPECT_LT(rmsOffSphere(one.positions), rmsOffSphere(noisy.positions) / 4.0) << "the noise must fall well below its sigma";
  EXPECT_EQ(inward(one, sphereOutward), 0u);
  EXPECT_EQ(one.positions, four.positions);
  EXPECT_EQ(one.normals, four.normals);
  EXPECT_EQ(r1.denoisePasses, r4.denoisePasses);
}

// Plain plane projections pull every point of a curved part inward, a little
// each pass: the passes must leave the sphere as large as it was, with the
// scan's normals and on the positions-only road (estimated normals).
TEST(Cleaning, DenoisingDoesNotShrinkCurvedParts) {
  auto meanOffSphere = [](const std::vector<Vector3D>& points) {
    double sum = 0.0;
    for (const Vector3D& q : points) sum += q.getLength() - 1.0;
    return sum / static_cast<double>(points.size());
  };
  shapes::Cloud shape = shapes::sphere(30000);
  shapes::addNormalNoise(shape, 0.02f);
  for (const bool positionsOnly : {false, true}) {
    PointCloud cloud = toCloud(shape);
    if (positionsOnly) cloud.normals.clear();
    const double before = rmsOffSphere(cloud.positions);
    CleaningParams p;
    CleaningReport r;
    QString error;
    ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << qPrintable(error);
    ASSERT_GT(r.denoisePasses, 2) << positionsOnly;
    EXPECT_LT(rmsOffSphere(cloud.positions), before / 4.0) << positionsOnly;
    // Plane projections alone leave the radius 0.0022 short here, with the
    // scan's normals or estimated ones.
    EXPECT_LT(std::fabs(meanOffSphere(cloud.positions)), 0.0012) << positionsOnly;
  }
}

// A hole's rim has its neighbours on one side only: their mean normal is the
// normal a neighbourhood's radius inside, tilted by the sphere's turn over
// that distance (0.7 degrees on average next to the rim here, 0.05 inside),
// and every pass moves the rim's points along the tilt. The denoised rim
// normals must stay about as true as the inner ones.
TEST(Cleaning, DenoisingKeepsTheRimNormalsOfAHole) {
  shapes::Cloud shape = shapes::sphereWithHole(30000, 1.0f, 0.7f);
  shapes::addNormalNoise(shape, 0.02f);
  PointCloud cloud = toCloud(shape);
  CleaningParams p;
  CleaningReport r;
  QString error;
  ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << qPrintable(error);
  ASSERT_GT(r.denoisePasses, 0);
  double rim = 0.0, inner = 0.0;
  size_t rims = 0, inners = 0;
  for (size_t i = 0; i < cloud.size(); ++i) {
    const Vector3D& q = cloud.positions[i];
    const double off = std::acos(std::clamp(static_cast<double>(Vector3D::dotProduct(cloud.normals[i], q)) / q.getLength(), -1.0, 1.0));
    // The rim is at z = 0.7: within 0.03 of it, about half a neighbourhood.
    if (q.z / q.getLength() > 0.67f) {
      rim += off;
      ++rims;
    } else if (q.z / q.getLength() < 0.5f) {
      inner += off;
      ++inners;
    }
  }
  ASSERT_GT(rims, 300u);
  const double degrees = 180.0 / 3.14159265358979;
  rim = rim / static_cast<double>(rims) * degrees;
  inner = inner / static_cast<double>(inners) * degrees;
  EXPECT_LT(rim, 0.25);
  EXPECT_LT(inner, 0.1);
}

// Without scanned normals a hole's rim points have their neighbours on one
// side and estimated normals tilted inward by several degrees; the passes
// moved them along that tilt, and the outermost row lay farther off the
// sphere than the points inside (rms 0.0052 here against 0.0044). It must
// lie about as near as they do. Only rim points are to be settled: on
// randomly spread points a 15-neighbour rim test settled 1746 here, nearly
// eight times the row (on the lattice it missed part of the row). Randomly
// spread, the row still lies farther off than the inside (0.006 against
// 0.0042, 0.0056 with the 15-neighbour test), so there only the count holds.
TEST(Cleaning, PositionsOnlyRimRowStaysOnTheSurface) {
  shapes::Cloud random;
  shapes::Random draw(3);
  while (random.size() < 26000) {
    Vector3D q(static_cast<float>(draw.normal()), static_cast<float>(draw.normal()), static_cast<float>(draw.normal()));
    q = q / q.getLength();
    if (q.z > 0.7f) continue;
    random.positions.push_back(q);
    random.normals.push_back(q);
  }
  const struct {
    const char* name;
    shapes::Cloud sampled;
    bool rowNear;
  } cases[] = {{"lattice", shapes::sphereWithHole(30000, 1.0f, 0.7f), true}, {"random", random, false}};
  for (const auto& [name, sampled, rowNear] : cases) {
    shapes::Cloud shape = sampled;
    shapes::addNormalNoise(shape, 0.02f);
    PointCloud cloud = toCloud(shape);
    cloud.normals.clear();
    CleaningParams p;
    CleaningReport r;
    QString error;
    ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << name << ": " << qPrintable(error);
    ASSERT_TRUE(r.normalsEstimated) << name;
    ASSERT_GT(r.denoisePasses, 2) << name;
    EXPECT_GT(r.rimsSettled, 100u) << name;
    std::vector<Vector3D> rim, inner;
    for (const Vector3D& q : cloud.positions) {
      // The rim is at z = 0.7 on the unit sphere; the row is the last spacing.
      const float z = q.z / q.getLength();
      if (z > 0.685f) rim.push_back(q);
      else if (z < 0.5f) inner.push_back(q);
    }
    ASSERT_GT(rim.size(), 150u) << name;
    if (rowNear) {
      EXPECT_LT(rmsOffSphere(rim), 1.05 * rmsOffSphere(inner)) << name;
    }
    EXPECT_LT(r.rimsSettled, 3 * rim.size()) << name;
  }
}

// Noise of several spacings (0.05 on 150k points, spacing 0.009): 30
// neighbours lie within the noise, so the passes must reach further.
TEST(Cleaning, DenseNoisyScanIsDenoisedToo) {
  shapes::Cloud shape = shapes::sphere(150000);
  shapes::addNormalNoise(shape, 0.05f);
  const PointCloud noisy = toCloud(shape);
  PointCloud cloud = noisy;
  CleaningParams p;
  p.outliers = false;
  CleaningReport r;
  QString error;
  ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << qPrintable(error);
  EXPECT_GT(r.denoiseStride, 1);
  EXPECT_LT(r.residual, NoisyResidual);
  EXPECT_LT(rmsOffSphere(cloud.positions), rmsOffSphere(noisy.positions) / 4.0);
}

// Noise as wide as the stray test's neighbourhood (a dense sphere) puts the
// points at the edge of the noise off their neighbours' plane; they are
// surface, not strays. Strays well off the noise still go.
TEST(Cleaning, NoisyScanKeepsTheEdgesOfItsNoise) {
  shapes::Cloud shape = shapes::sphere(150000);
  shapes::addNormalNoise(shape, 0.03f);
  PointCloud cloud = toCloud(shape);
  const size_t surface = cloud.size();
  for (size_t i = 0; i < 100; ++i) {
    cloud.positions.push_back(cloud.positions[i * 1001] * 1.25f);
    cloud.normals.push_back(cloud.normals[i * 1001]);
  }
  CleaningParams p;
  p.denoise = false;
  CleaningReport r;
  QString error;
  ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << qPrintable(error);
  EXPECT_GE(r.dropped, 100u);
  // The plane distance alone drops 1.8% of the surface here.
  EXPECT_LT(r.dropped, 100u + surface / 200);
  size_t far = 0;
  for (const Vector3D& q : cloud.positions) far += q.getLength() > 1.2f;
  EXPECT_EQ(far, 0u);
}

// The road on a noisy sphere: without denoising the surface follows the
// noise (many more triangles, handles, pieces); with it the mesh is one
// closed manifold piece about as large as the clean scan's.
TEST(Cleaning, NoisySphereRepairsLikeTheCleanOne) {
  RepairParams p;
  p.field.depth = 7;
  TriangleMesh mesh;
  RepairReport report;
  QString error;
  ASSERT_TRUE(repair(toCloud(shapes::sphere(30000)), p, mesh, report, &error)) << qPrintable(error);
  const long long cleanTriangles = report.triangles;

  shapes::Cloud shape = shapes::sphere(30000);
  shapes::addNormalNoise(shape, 0.02f);
  const PointCloud noisy = toCloud(shape);
  p.cleaning.denoise = false;
  ASSERT_TRUE(repair(noisy, p, mesh, report, &error)) << qPrintable(error);
  EXPECT_GT(report.triangles, cleanTriangles * 3 / 2) << "the fixture should be noisy enough to show the fault";

  p.cleaning.denoise = true;
  ASSERT_TRUE(repair(noisy, p, mesh, report, &error)) << qPrintable(error);
  EXPECT_GT(report.denoisePasses, 0);
  EXPECT_LE(report.triangles, cleanTriangles * 3 / 2);
  EXPECT_GE(report.triangles, cleanTriangles * 2 / 3);
  EXPECT_EQ(report.components, 1);
  EXPECT_EQ(report.openEdges, 0);
  EXPECT_EQ(report.nonManifoldEdges, 0);
  ASSERT_EQ(mesh.origin, noisy.origin);
  EXPECT_LT(rmsOffSphere(mesh.vertices), 0.004) << "a fifth of the noise";
}

// The road on positions-only noisy scans with a hole: the fill starts from
// the hole's outermost row of points and their normals, so where the
// denoising left that row off the surface and tilted the whole patch
// followed it (rms of the filled vertices 0.0065 on the sphere, 0.0042 on
// the torus; 0.0038 and 0.0023 from a settled rim).
TEST(Cleaning, PositionsOnlyHolesFillNearTheSurface) {
  struct Case {
    const char* name;
    shapes::Cloud shape;
    Vector3D holeCentre;
    float holeRadius;
    std::function<double(const Vector3D&)> off;  // signed distance to the true surface
    double limit;                                // rms of the filled vertices
  };
  const std::vector<Case> cases = {
      {"sphere", shapes::sphere(30000), Vector3D(0.0f, 0.6f, 0.8f), 0.35f,
       [](const Vector3D& q) { return q.getLength() - 1.0; }, 0.005},
      {"torus", shapes::torus(40000, 1.0f, 0.35f), Vector3D(0.0f, 1.35f, 0.0f), 0.3f,
       [](const Vector3D& q) {
         Vector3D ring(q.x, q.y, 0.0f);
         ring = ring / ring.getLength();
         return (q - ring).getLength() - 0.35;
       },
       0.0032},
  };
  for (const Case& c : cases) {
    shapes::Cloud shape;
    for (size_t i = 0; i < c.shape.size(); ++i)
      if ((c.shape.positions[i] - c.holeCentre).getLength() > c.holeRadius) {
        shape.positions.push_back(c.shape.positions[i]);
        shape.normals.push_back(c.shape.normals[i]);
      }
    shapes::addNormalNoise(shape, 0.02f);
    PointCloud cloud = toCloud(shape);
    cloud.normals.clear();
    RepairParams p;
    p.field.depth = 7;
    TriangleMesh mesh;
    RepairReport report;
    QString error;
    ASSERT_TRUE(repair(cloud, p, mesh, report, &error)) << c.name << ": " << qPrintable(error);
    ASSERT_TRUE(report.normalsEstimated) << c.name;
    EXPECT_EQ(report.openEdges, 0) << c.name;
    ASSERT_TRUE(mesh.hasFilledFlags()) << c.name;
    double squares = 0.0;
    size_t filled = 0;
    for (size_t i = 0; i < mesh.vertices.size(); ++i)
      if (mesh.filled[i]) {
        squares += std::pow(c.off(mesh.vertices[i]), 2);
        ++filled;
      }
    ASSERT_GT(filled, 100u) << c.name;
    EXPECT_LT(std::sqrt(squares / static_cast<double>(filled)), c.limit) << c.name;
  }
}

namespace {
// A sphere with position noise, isolated and patched flips and strays just
// off the surface: every stage of the cleaning has work to do.
PointCloud noisyScan(size_t n, unsigned seed) {
  shapes::Cloud shape = shapes::sphere(static_cast<int>(n));
  shapes::addNormalNoise(shape, 0.004f);
  PointCloud cloud = toCloud(shape);
  flipCap(cloud, Vector3D(1, 1, 0), 25.0f);
  flipEvery(cloud, 71);
  shapes::Random random(seed);
  for (size_t i = 0; i < n / 100; ++i) {
    const Vector3D p = cloud.positions[i * 37 % n] * static_cast<float>(1.08 + 0.3 * random.uniform());
    Vector3D v(static_cast<float>(random.normal()), static_cast<float>(random.normal()), static_cast<float>(random.normal()));
    cloud.positions.push_back(p);
    cloud.normals.push_back(v / v.getLength());
  }
  return cloud;
}
}  // namespace

TEST(Cleaning, ResultDoesNotDependOnTheThreadCount) {
  for (const bool positionsOnly : {false, true}) {
    PointCloud input = noisyScan(12000, 4);
    if (positionsOnly) input.normals.clear();
    CleaningParams p;
    p.smoothNormalsK = positionsOnly ? 0 : 12;
    PointCloud one = input, four = input;
    CleaningReport r1, r4;
    QString error;
    p.threads = 1;
    ASSERT_TRUE(cleanCloud(one, p, r1, &error)) << qPrintable(error);
    p.threads = 4;
    ASSERT_TRUE(cleanCloud(four, p, r4, &error)) << qPrintable(error);
    EXPECT_GT(r1.dropped, 0u);
    if (!positionsOnly) {
      EXPECT_GT(r1.flipped, 0u);
    }
    EXPECT_EQ(r1.normalsEstimated, positionsOnly);
    EXPECT_EQ(one.positions, four.positions) << positionsOnly;
    EXPECT_EQ(one.normals, four.normals) << positionsOnly;
    EXPECT_EQ(r1.dropped, r4.dropped);
    EXPECT_EQ(r1.droppedOffPlane, r4.droppedOffPlane);
    EXPECT_EQ(r1.normalsRefit, r4.normalsRefit);
    EXPECT_EQ(r1.flipped, r4.flipped);
    EXPECT_EQ(r1.regionMarked, r4.regionMarked);
    EXPECT_EQ(r1.agreementAfter, r4.agreementAfter);
  }
}

// Points with a non-finite coordinate are dropped and change nothing else:
// neighbours tie by index, and taking points out keeps the others' order.
// Without them the outlier test's search structure serves the later steps
// (on the clean sphere), with them each step searches the finite copy.
TEST(Cleaning, NonFinitePointsChangeNothingElse) {
  for (const bool noisy : {false, true})
    for (const bool positionsOnly : {false, true}) {
      PointCloud finite = noisy ? noisyScan(6000, 2) : toCloud(shapes::sphere(6000));
      if (positionsOnly) finite.normals.clear();
      PointCloud spoilt = finite;
      const size_t at[] = {0, 1234, 4000};
      for (size_t i : at) {
        spoilt.positions.insert(spoilt.positions.begin() + static_cast<std::ptrdiff_t>(i), Vector3D(0, NAN, 0));
        if (!positionsOnly)
          spoilt.normals.insert(spoilt.normals.begin() + static_cast<std::ptrdiff_t>(i), Vector3D(0, 0, 1));
      }
      spoilt.positions.push_back(Vector3D(INFINITY, 0, 0));
      if (!positionsOnly) spoilt.normals.push_back(Vector3D(1, 0, 0));
      CleaningParams p;
      p.threads = 2;
      CleaningReport a, b;
      QString error;
      ASSERT_TRUE(cleanCloud(finite, p, a, &error)) << qPrintable(error);
      ASSERT_TRUE(cleanCloud(spoilt, p, b, &error)) << qPrintable(error);
      EXPECT_EQ(b.dropped, a.dropped + 4);
      EXPECT_EQ(finite.positions, spoilt.positions) << noisy << positionsOnly;
      EXPECT_EQ(finite.normals, spoilt.normals) << noisy << positionsOnly;
      EXPECT_EQ(a.droppedOffPlane, b.droppedOffPlane);
      EXPECT_EQ(a.flipped, b.flipped);
      EXPECT_EQ(a.normalsEstimated, positionsOnly);
      EXPECT_EQ(a.residualBefore, b.residualBefore);
      EXPECT_EQ(a.agreementAfter, b.agreementAfter);
      if (noisy) {
        EXPECT_GT(a.dropped, 0u);
      }
    }
}

// The region growing runs over the cleaning's own neighbour lists; it must
// reach what the classification's region growing reaches.
TEST(Cleaning, RegionGrowingMarksWhatTheClassificationMarks) {
  PointCloud cloud = toCloud(shapes::sphere(6000));
  shapes::Random random(8);
  for (Vector3D& n : cloud.normals) {  // noise enough to stop the region here and there
    n += Vector3D(static_cast<float>(random.normal()), static_cast<float>(random.normal()),
                  static_cast<float>(random.normal())) * 0.2f;
    n = n / n.getLength();
  }
  flipCap(cloud, Vector3D(1, 1, 1), 30.0f);  // between the axis seeds
  flipEvery(cloud, 43);
  const std::vector<char> reached = findOutwardRegion(cloud.positions, cloud.normals, FlippedNormalSettings());
  const size_t unreached = static_cast<size_t>(std::count(reached.begin(), reached.end(), 0));
  ASSERT_GT(unreached, cloud.size() / 20);
  CleaningParams p;
  p.outliers = false;
  p.orientMethod = CleaningParams::Region;
  CleaningReport r;
  QString error;
  ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << qPrintable(error);
  EXPECT_EQ(r.regionMarked, unreached);
}

TEST(Cleaning, ProgressRisesToOneAndFalseCancels) {
  const PointCloud input = noisyScan(20000, 6);
  std::vector<double> seen;
  CleaningParams p;
  p.smoothPointsSigma = 1.0f;
  p.threads = 1;  // the calls come from the calling thread, so one thread gives a fixed sequence
  p.progress = [&](double f) {
    seen.push_back(f);
    return true;
  };
  PointCloud cloud = input;
  CleaningReport r;
  QString error;
  ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << qPrintable(error);
  ASSERT_GE(seen.size(), 10u);
  EXPECT_LE(seen.size(), 102u) << "at most about every 1%";
  EXPECT_EQ(seen.front(), 0.0);
  EXPECT_EQ(seen.back(), 1.0);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << i;

  for (const double stopAt : {0.0, 0.3, 0.9, 1.0}) {
    std::vector<double> calls;
    p.progress = [&](double f) {
      calls.push_back(f);
      return f < stopAt;
    };
    cloud = input;
    error.clear();
    EXPECT_FALSE(cleanCloud(cloud, p, r, &error)) << stopAt;
    EXPECT_EQ(error, "cancelled") << stopAt;
    EXPECT_EQ(cloud.positions, input.positions) << stopAt;
    EXPECT_EQ(cloud.normals, input.normals) << stopAt;
    ASSERT_FALSE(calls.empty());
    EXPECT_GE(calls.back(), stopAt) << "no call after the one that said stop";
    for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_LT(calls[i], stopAt);
  }

  // On several threads the calls still rise, at most every 1%, to 1.
  seen.clear();
  p.threads = 4;
  p.progress = [&](double f) {
    seen.push_back(f);
    return true;
  };
  cloud = input;
  ASSERT_TRUE(cleanCloud(cloud, p, r, &error)) << qPrintable(error);
  ASSERT_FALSE(seen.empty());
  EXPECT_LE(seen.size(), 102u);
  EXPECT_EQ(seen.back(), 1.0);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << i;
}

// Clouds too small for the denoising's 30 neighbours, noisy enough to be
// denoised: the lists' rows stay short, and every point comes out finite.
TEST(Cleaning, TinyNoisyCloudsComeOutFinite) {
  for (const int n : {12, 20, 31, 45, 80}) {
    SCOPED_TRACE(n);
    shapes::Cloud shape = shapes::sphere(n);
    shapes::addNormalNoise(shape, 0.4f);
    PointCloud cloud = toCloud(shape);
    CleaningParams p;
    CleaningReport report;
    QString error;
    if (!cleanCloud(cloud, p, report, &error)) {
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    if (n >= 20) {
      EXPECT_GT(report.denoisePasses, 0);
    }
    for (size_t i = 0; i < cloud.size(); ++i) {
      ASSERT_TRUE(std::isfinite(cloud.positions[i].x) && std::isfinite(cloud.positions[i].y) &&
                  std::isfinite(cloud.positions[i].z));
      ASSERT_GT(cloud.normals[i].getLength(), 0.5f);
    }
  }
}
