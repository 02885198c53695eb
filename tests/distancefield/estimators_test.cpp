#include "distancefield/estimators.h"

#include "distancefield/octree.h"
#include "host/neighbourhood.h"
#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const char* methodName(DistanceMethod m) {
  switch (m) {
    case TangentPlane: return "tangent plane";
    case WeightedLeastSquares: return "weighted least squares";
    case OptimizedWeightedLeastSquares: return "optimized weighted least squares";
    case NextPoint: return "next point";
  }
  return "?";
}

// A cloud, its neighbourhood and an estimator over it.
struct Fixture {
  explicit Fixture(shapes::Cloud c) : cloud(std::move(c)) {
    hood = std::make_unique<NeighbourHood>(cloud.positions.data(), static_cast<int>(cloud.size()), 10);
    estimator = std::make_unique<DistanceEstimator>(cloud.positions.data(), cloud.normals.data(),
                                                    static_cast<int>(cloud.size()), *hood);
  }
  shapes::Cloud cloud;
  std::unique_ptr<NeighbourHood> hood;
  std::unique_ptr<DistanceEstimator> estimator;
};

// A 9 x 9 grid on z = 0 (spacing h), moved by offset; normals +z or -z.
shapes::Cloud flatPlane(float h, Vector3D offset, bool normalsDown) {
  shapes::Cloud c = shapes::planeGrid(9, 9, h);
  for (size_t i = 0; i < c.size(); ++i) {
    c.positions[i] += offset;
    if (normalsDown) c.normals[i] = Vector3D(0, 0, -1);
  }
  return c;
}

const DistanceMethod allMethods[] = {TangentPlane, WeightedLeastSquares, OptimizedWeightedLeastSquares, NextPoint};



// Every estimator recovers the height above a flat sampled plane, with the
// sign of the input normals, whatever the cloud's scale and position. The
// weighted least squares fit once solved the normal equation of no fit and
// answered about 0.05 here, changing when the cloud was moved.
TEST(Estimators, FlatPlaneHeightForEveryMethodScaleAndOffset) {
  struct Case { float h; Vector3D offset; bool normalsDown; };
  const Case cases[] = {
      {1.0f, Vector3D(0, 0, 0), false},
      {1.0f, Vector3D(0, 0, 0), true},
      {0.01f, Vector3D(0, 0, 0), false},
      {1.0f, Vector3D(1000, -500, 250), false},
      {0.001f, Vector3D(3, 4, 5), true},
  };
  for (const Case& cs : cases) {
    Fixture f(flatPlane(cs.h, cs.offset, cs.normalsDown));
    const Vector3D below = Vector3D(4 * cs.h, 4 * cs.h, 0) + cs.offset;  // grid point (4, 4)
    for (DistanceMethod m : allMethods)
      for (float height : {2.0f, -2.0f}) {
        const Vector3D p = below + Vector3D(0, 0, height * cs.h);
        const float expected = (cs.normalsDown ? -height : height) * cs.h;
        const float got = f.estimator->estimate(m, p, 15, 4.0f * cs.h);
        EXPECT_NEAR(got, expected, 1e-3f * cs.h)
            << methodName(m) << ", h " << cs.h << ", offset " << cs.offset.x << ", height " << height
            << (cs.normalsDown ? ", normals down" : "");
      }
  }
}

// Off the grid points the fitted planes still give the plain height; next
// point gives the distance to the nearest sample instead.
TEST(Estimators, FlatPlaneBetweenSamples) {
  Fixture f(flatPlane(1.0f, Vector3D(), false));
  const Vector3D p(4.5f, 4.25f, 1.5f);
  for (DistanceMethod m : {TangentPlane, WeightedLeastSquares, OptimizedWeightedLeastSquares})
    EXPECT_NEAR(f.estimator->estimate(m, p, 12, 1.0f), 1.5f, 1e-4f) << methodName(m);
  // Nearest sample: (4, 4, 0) and (5, 4, 0) tie; index order picks (4, 4).
  EXPECT_NEAR(f.estimator->estimateNextPoint(p), std::sqrt(0.25f + 0.0625f + 2.25f), 1e-5f);
}

TEST(Estimators, CornerOnAnInputPointIsZero) {
  Fixture f(flatPlane(1.0f, Vector3D(), false));
  const Vector3D p = f.cloud.positions[40];
  for (DistanceMethod m : allMethods) EXPECT_NEAR(f.estimator->estimate(m, p, 15, 1.0f), 0.0f, 1e-5f) << methodName(m);
}

// With k = 1, or all k nearest at one position, the Gaussian has no width;
// those corners take the next point estimate instead of 0/0.
TEST(Estimators, NoSpreadFallsBackToNextPoint) {
  shapes::Cloud dup = flatPlane(1.0f, Vector3D(), false);
  const size_t n = dup.size();
  for (size_t i = 0; i < n; ++i)
    for (int copy = 0; copy < 3; ++copy) {
      dup.positions.push_back(dup.positions[i]);
      dup.normals.push_back(dup.normals[i]);
    }
  struct Case { const char* name; shapes::Cloud cloud; int k; };
  const Case cases[] = {{"k 1", flatPlane(1.0f, Vector3D(), false), 1}, {"four copies, k 3", dup, 3}};
  for (const Case& cs : cases) {
    Fixture f(cs.cloud);
    const Vector3D p(3.9f, 4.2f, -0.7f);
    const float next = f.estimator->estimateNextPoint(p);
    ASSERT_TRUE(std::isfinite(next));
    EXPECT_FLOAT_EQ(f.estimator->estimateWeightedLeastSquares(p, cs.k), next) << cs.name;
    EXPECT_FLOAT_EQ(f.estimator->estimateOptimizedWeightedLeastSquares(p, cs.k, 1.0f), next) << cs.name;
  }
  // One or two neighbours span no tangent plane either: straight above a
  // sample the answer is the height, not the offset along some axis.
  Fixture f(flatPlane(1.0f, Vector3D(), false));
  for (int k : {1, 2})
    for (const Vector3D& p : {Vector3D(4, 4, 2), Vector3D(4.1f, 3.8f, -1.5f)})
      EXPECT_FLOAT_EQ(f.estimator->estimateTangentPlane(p, k), f.estimator->estimateNextPoint(p)) << "k " << k;
  EXPECT_FLOAT_EQ(f.estimator->estimateTangentPlane(Vector3D(4, 4, 2), 1), 2.0f);
}

// Corrupt normals (not about unit length) are left out of both fits; with
// all left out the fits fall back to the distance to the nearest point,
// positive for lack of a normal to sign it.
TEST(Estimators, CorruptNormalsAreLeftOutOfTheFits) {
  shapes::Cloud some = flatPlane(1.0f, Vector3D(), false);
  some.normals[40] = Vector3D();                // the nearest point itself
  some.normals[41] = Vector3D(0.3f, 0.2f, 2.0f);  // too long
  Fixture f(some);
  const Vector3D below(4, 4, -2);
  EXPECT_NEAR(f.estimator->estimateWeightedLeastSquares(below, 15), -2.0f, 1e-4f);
  EXPECT_NEAR(f.estimator->estimateOptimizedWeightedLeastSquares(below, 15, 1.0f), -2.0f, 1e-4f);

  shapes::Cloud none = flatPlane(1.0f, Vector3D(), false);
  for (Vector3D& nrm : none.normals) nrm = Vector3D();
  Fixture g(none);
  const Vector3D p(4, 4, -2);
  EXPECT_FLOAT_EQ(g.estimator->estimateWeightedLeastSquares(p, 15), 2.0f);
  EXPECT_FLOAT_EQ(g.estimator->estimateOptimizedWeightedLeastSquares(p, 15, 1.0f), 2.0f);
}

// The tangent plane normal is cached per nearest point; a second corner with
// the same nearest point, and a change of k, must still answer correctly.
TEST(Estimators, TangentPlaneCacheFollowsKAndPoint) {
  // A sphere: the normal differs from point to point.
  Fixture f(shapes::sphere(2000, 1.0f));
  for (int k : {8, 20}) {
    for (int i : {0, 500, 1000, 1999}) {
      const Vector3D& q = f.cloud.positions[static_cast<size_t>(i)];
      const Vector3D& nq = f.cloud.normals[static_cast<size_t>(i)];
      for (float t : {0.01f, -0.01f, 0.005f}) {
        EXPECT_NEAR(f.estimator->estimateTangentPlane(q + nq * t, k), t, 2e-4f) << "k " << k << " point " << i;
      }
    }
  }
}

// On a sphere of radius r, every estimator approximates |p| - r near the
// surface, inside and out.
TEST(Estimators, SphereDistanceNearTheSurface) {
  for (float r : {0.05f, 1.0f, 800.0f}) {
    Fixture f(shapes::sphere(4000, r));
    shapes::Random rnd(3);
    for (int s = 0; s < 20; ++s) {
      Vector3D dir(static_cast<float>(rnd.normal()), static_cast<float>(rnd.normal()), static_cast<float>(rnd.normal()));
      dir = dir / dir.getLength();
      const float offset = (s % 2 ? 0.05f : -0.05f) * r;
      const Vector3D p = dir * (r + offset);
      for (DistanceMethod m : allMethods) {
        // Next point sees the gaps between samples (spacing about 0.056 r).
        const float tol = (m == NextPoint ? 0.03f : 0.01f) * r;
        EXPECT_NEAR(f.estimator->estimate(m, p, 15, 0.1f * r), offset, tol) << methodName(m) << " r " << r;
      }
    }
  }
}

// When the usable neighbours all sit at one point the weighted plane is not
// defined; the fit answers the signed distance to the nearest point, as for
// a zero fitted normal, instead of the distance along an arbitrary axis.
// A corner that no query can find (not finite) is left undefined.
TEST(Estimators, DegenerateFitsAndUnfindableCorners) {
  shapes::Cloud c = flatPlane(1.0f, Vector3D(), false);
  for (size_t i = 0; i < c.size(); ++i)
    if (i != 40) c.normals[i] = Vector3D();  // only (4, 4, 0) keeps a usable normal
  Fixture f(c);
  const Vector3D p(4.0f + 3.0f, 4.0f, 0.5f);  // nearest input point (7, 4, 0)
  EXPECT_FLOAT_EQ(f.estimator->estimateWeightedLeastSquares(p, 15), 0.5f);

  Fixture g(flatPlane(1.0f, Vector3D(), false));
  for (DistanceMethod m : allMethods)
    EXPECT_EQ(g.estimator->estimate(m, Vector3D(std::nanf(""), 1, 1), 15, 1.0f), UndefinedValue) << methodName(m);
}

TEST(Estimators, ASeriesOfCornersGetsWhatEachGetsAlone) {
  // The search for a corner's nearest point starts from the last one found:
  // steps that stay close, jumps across the cloud, points exactly on input
  // points and on duplicates must all give what a fresh estimator gives.
  shapes::Cloud cloud = shapes::torus(3000, 1.0f, 0.35f);
  for (size_t i = 0; i < 40; ++i) {
    cloud.positions.push_back(cloud.positions[i * 7]);
    cloud.normals.push_back(cloud.normals[i * 7]);
  }
  Fixture series(cloud);
  shapes::Random rnd(11);
  std::vector<Vector3D> corners;
  Vector3D walk(1.2f, 0.0f, 0.1f);
  for (int i = 0; i < 400; ++i) {
    if (i % 50 == 49) walk = Vector3D(float(rnd.uniform() * 4 - 2), float(rnd.uniform() * 4 - 2), float(rnd.uniform() - 0.5));
    walk += Vector3D(0.01f, 0.013f, -0.004f);
    corners.push_back(i % 37 == 0 ? cloud.positions[size_t(i) % 120] : walk);
  }
  for (DistanceMethod m : {TangentPlane, NextPoint, WeightedLeastSquares}) {
    for (const Vector3D& p : corners) {
      Fixture alone(cloud);
      const float expected = alone.estimator->estimate(m, p, 15, 0.01f);
      const float got = series.estimator->estimate(m, p, 15, 0.01f);
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << methodName(m) << " at " << p.x << " " << p.y << " " << p.z;
    }
  }
}

// Past a hole's rim on a sphere the tangent plane of the rim's nearest point
// is the surface's continuation the fill starts from. The rim's neighbours
// all lie on one side, and their plane is that of a point a neighbourhood
// inside: it tilts outward past the rim, by about 0.05 of the distance
// here. With rim normals the plane is the sphere's own tangent at the point;
// inside the scan, where the neighbours surround the point, the values keep
// their bits.
TEST(Estimators, RimNormalsGiveTheSurfacesTangentAtAHolesRim) {
  const shapes::Cloud cloud = shapes::sphereWithHole(4000, 1.0f, 0.7f);
  Fixture plane(cloud), rims(cloud);
  rims.estimator->setRimNormals(true);
  NeighbourHood nearest(cloud.positions.data(), static_cast<int>(cloud.size()), 10);
  nearest.setNofNeighbours(1);
  const float rim = std::acos(0.7f);
  double planeError = 0.0, rimError = 0.0;
  int probes = 0;
  for (int a = 0; a < 48; ++a)
    for (float past : {0.05f, 0.1f, 0.2f}) {
      // On the sphere, past the last points towards the pole.
      const float phi = 0.1309f * static_cast<float>(a), theta = rim - past;
      const Vector3D p(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      nearest.setSourcePoint(p);
      const Vector3D q = nearest.getNeighbourPosition(0);
      const float expected = Vector3D::dotProduct(q / q.getLength(), p - q);
      planeError += std::pow(plane.estimator->estimateTangentPlane(p, 15) - expected, 2.0);
      rimError += std::pow(rims.estimator->estimateTangentPlane(p, 15) - expected, 2.0);
      ++probes;
    }
  planeError = std::sqrt(planeError / probes);
  rimError = std::sqrt(rimError / probes);
  EXPECT_GT(planeError, 0.003);  // the fault this fixture shows (0.0046)
  EXPECT_LT(rimError, 0.0005) << "the one-sided plane's error: " << planeError;

  shapes::Random rnd(5);
  for (int s = 0; s < 200; ++s) {
    Vector3D dir(static_cast<float>(rnd.normal()), static_cast<float>(rnd.normal()), static_cast<float>(rnd.normal()));
    dir = dir / dir.getLength();
    if (dir.z > 0.4f) continue;  // within a few neighbourhoods of the rim
    const Vector3D p = dir * (1.0f + 0.1f * static_cast<float>(rnd.uniform() - 0.5));
    const float a = plane.estimator->estimateTangentPlane(p, 15), b = rims.estimator->estimateTangentPlane(p, 15);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "at " << p.x << " " << p.y << " " << p.z;
  }
}

// Inside a clean scan of a thin torus the fit over 15 neighbours tilts
// with the tube's turn and the sampling's gaps; the scanner's own normal is
// the surface's. With own normals the plane is the surface's tangent at the
// nearest point; a stray normal 20 degrees off keeps the fitted plane.
TEST(Estimators, OwnNormalsGiveTheTangentInsideAndKeepThePlaneForStrays) {
  shapes::Cloud cloud = shapes::torus(3000, 1.0f, 0.25f);
  auto outward = [](const Vector3D& q) {
    Vector3D ring(q.x, q.y, 0.0f);
    ring = ring / ring.getLength();
    const Vector3D d = q - ring;
    return d / d.getLength();
  };
  const size_t stray = 100;
  const Vector3D n = cloud.normals[stray];
  const Vector3D side = Vector3D::crossProduct(n, Vector3D(0.0f, 0.0f, 1.0f));
  cloud.normals[stray] = n * std::cos(0.35f) + side / side.getLength() * std::sin(0.35f);
  Fixture plane(cloud), own(cloud);
  own.estimator->setOwnNormals(true);
  NeighbourHood nearest(cloud.positions.data(), static_cast<int>(cloud.size()), 10);
  nearest.setNofNeighbours(1);
  double planeError = 0.0, ownError = 0.0;
  int probes = 0;
  for (size_t i = 0; i < cloud.size(); i += 7) {
    const Vector3D p = cloud.positions[i] + outward(cloud.positions[i]) * 0.04f + Vector3D(0.01f, -0.01f, 0.005f);
    nearest.setSourcePoint(p);
    const int q = nearest.getNeighbourPositionIndex(0);
    if (q == static_cast<int>(stray)) continue;
    const Vector3D at = cloud.positions[static_cast<size_t>(q)];
    const float expected = Vector3D::dotProduct(outward(at), p - at);
    planeError += std::pow(plane.estimator->estimateTangentPlane(p, 15) - expected, 2.0);
    ownError += std::pow(own.estimator->estimateTangentPlane(p, 15) - expected, 2.0);
    ++probes;
  }
  planeError = std::sqrt(planeError / probes);
  ownError = std::sqrt(ownError / probes);
  EXPECT_GT(planeError, 2e-5);  // the fault this fixture shows (4.3e-5)
  EXPECT_LT(ownError, 1e-6) << "the fitted plane's error: " << planeError;
  const Vector3D nearStray = cloud.positions[stray] + n * 0.03f;
  const float a = plane.estimator->estimateTangentPlane(nearStray, 15);
  const float b = own.estimator->estimateTangentPlane(nearStray, 15);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace
