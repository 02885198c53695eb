#include "preprocessing/bilateralsmoother.h"

#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

double rmsToSphere(const std::vector<Vector3D>& p, float radius, Vector3D centre) {
  double sum = 0.0;
  for (const Vector3D& x : p) {
    const double d = (x - centre).getLength() - radius;
    sum += d * d;
  }
  return std::sqrt(sum / static_cast<double>(p.size()));
}

}  // namespace

// Weights are ratios of the mean spacing, so a scan measured in centimetres
// must be smoothed as well as one in metres, and one far from the origin (a
// 10 cm ball at 100 m) as well as one around it.
// A spatial sigma of 0 or less weighs every prediction alike. A cloud stored
// twice has every nearest other surfel at distance 0, which must not make the
// widths 0.
TEST(BilateralSmoother, ReducesNoiseOnSphereInAnyUnit) {
  struct Case {
    float radius, influenceSigma, spatialSigma;
    Vector3D centre;
    bool doubled;
  };
  for (const Case& k :
       {Case{0.1f, 4.0f, 4.0f, Vector3D(), false}, Case{1.0f, 4.0f, 4.0f, Vector3D(), false},
        Case{50.0f, 4.0f, 4.0f, Vector3D(), false}, Case{0.1f, 2.0f, 0.0f, Vector3D(), false},
        Case{1.0f, 2.0f, -1.0f, Vector3D(), false}, Case{0.1f, 4.0f, 4.0f, Vector3D(100, -100, 100), false},
        Case{1.0f, 4.0f, 4.0f, Vector3D(), true}}) {
    shapes::Cloud c = shapes::sphere(k.doubled ? 6000 : 12000, k.radius, k.centre);
    shapes::addNormalNoise(c, 0.01f * k.radius, 3);
    if (k.doubled) {
      const shapes::Cloud once = c;
      c.positions.insert(c.positions.end(), once.positions.begin(), once.positions.end());
      c.normals.insert(c.normals.end(), once.normals.begin(), once.normals.end());
    }
    BilateralSmoother smoother;
    smoother.smooth(c.positions, c.normals, k.influenceSigma, k.spatialSigma);
    const double before = rmsToSphere(c.positions, k.radius, k.centre);
    const double after = rmsToSphere(smoother.getSmoothedPositions(), k.radius, k.centre);
    // Each copy's twin predicts it where it is, which halves the pull.
    EXPECT_LT(after, (k.doubled ? 0.75 : 0.6) * before) << "radius " << k.radius << ", sigmaS " << k.spatialSigma << ", centre x "
                                   << k.centre.x << (k.doubled ? ", doubled" : "") << ": rms " << before << " -> " << after;
  }
}

TEST(BilateralSmoother, ResultScalesWithTheCloud) {
  shapes::Cloud c = shapes::sphere(800);
  shapes::addNormalNoise(c, 0.02f, 5);
  shapes::Cloud small = c;
  for (Vector3D& p : small.positions) p = p * 0.01f;

  BilateralSmoother big, tiny;
  big.smooth(c.positions, c.normals, 3.0f, 2.0f);
  tiny.smooth(small.positions, small.normals, 3.0f, 2.0f);
  EXPECT_NEAR(tiny.getMeanSpacing(), 0.01f * big.getMeanSpacing(), 1e-6f);
  for (size_t i = 0; i < c.size(); ++i) {
    const Vector3D d = tiny.getSmoothedPositions()[i] * 100.0f - big.getSmoothedPositions()[i];
    ASSERT_LT(d.getLength(), 1e-4f) << "surfel " << i;
  }
}

TEST(BilateralSmoother, SurfelsWithoutUsableNeighboursStayInPlace) {
  struct Case {
    const char* name;
    std::vector<Vector3D> positions;
  };
  const Case cases[] = {
      {"single surfel", {Vector3D(1, 2, 3)}},
      {"two coincident surfels", {Vector3D(1, 2, 3), Vector3D(1, 2, 3)}},
      {"three coincident surfels", {Vector3D(0, 0, 1), Vector3D(0, 0, 1), Vector3D(0, 0, 1)}},
  };
  for (const Case& c : cases) {
    const std::vector<Vector3D> normals(c.positions.size(), Vector3D(0, 0, 1));
    BilateralSmoother smoother;
    smoother.smooth(c.positions, normals, 4.0f, 4.0f);
    for (size_t i = 0; i < c.positions.size(); ++i) {
      EXPECT_EQ(smoother.getSmoothedPositions()[i], c.positions[i]) << c.name;
      EXPECT_EQ(smoother.getMollifiedNormals()[i], normals[i]) << c.name;
    }
  }
}

// Isolation is measured in spacings: farther than 2 * sigmaI * s from its
// nearest other surfel, a surfel keeps its place; closer, it is smoothed.
TEST(BilateralSmoother, IsolationMeasuredInSpacings) {
  for (float h : {0.01f, 1.0f}) {
    shapes::Cloud c = shapes::planeGrid(12, 12, h);
    shapes::addNormalNoise(c, 0.2f * h, 9);
    const size_t far = c.size(), near = c.size() + 1;
    c.positions.push_back(Vector3D(5.5f * h, 5.5f * h, 30.0f * h));  // about 30 spacings off the grid
    c.positions.push_back(Vector3D(5.5f * h, 5.5f * h, 3.0f * h));   // within 2 * sigmaI * s
    c.normals.push_back(Vector3D(0, 0, 1));
    c.normals.push_back(Vector3D(0, 0, 1));
    BilateralSmoother smoother;
    smoother.smooth(c.positions, c.normals, 4.0f, 4.0f);
    EXPECT_EQ(smoother.getSmoothedPositions()[far], c.positions[far]) << "h " << h;
    EXPECT_EQ(smoother.getMollifiedNormals()[far], c.normals[far]) << "h " << h;
    EXPECT_LT(smoother.getSmoothedPositions()[near].z, 2.0f * h) << "h " << h;
  }
}

TEST(BilateralSmoother, MollifiedNormalPointsTowardsNeighbourMean) {
  // Flat and symmetric out to the neighbours' neighbours: the weighted mean is
  // the surfel itself, and the surfel stays.
  shapes::Cloud grid = shapes::planeGrid(15, 15, 0.5f);
  BilateralSmoother flat;
  flat.smooth(grid.positions, grid.normals, 2.0f, 4.0f);
  const size_t centre = 7 * 15 + 7;
  EXPECT_EQ(flat.getMollifiedNormals()[centre], Vector3D(0, 0, 0));
  EXPECT_LT((flat.getSmoothedPositions()[centre] - grid.positions[centre]).getLength(), 1e-5f);

  // Convex: towards the neighbours' mean is inward, turned to agree with the
  // stored (outward) normal.
  shapes::Cloud ball = shapes::sphere(600);
  BilateralSmoother round;
  round.smooth(ball.positions, ball.normals, 4.0f, 4.0f);
  for (size_t i = 0; i < ball.size(); ++i)
    ASSERT_GT(Vector3D::dotProduct(round.getMollifiedNormals()[i], ball.normals[i]), 0.99f) << "surfel " << i;
}

TEST(BilateralSmoother, AtMost99NeighboursContribute) {
  // 99 surfels on a unit circle around the origin, and a cluster above it that
  // lies inside the cut-off but beyond the 99 nearest.
  std::vector<Vector3D> p(1, Vector3D()), n(1, Vector3D(0, 0, 1));
  for (int i = 0; i < 99; ++i) {
    const double a = 6.283185307179586 * i / 99;
    p.push_back(Vector3D(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f));
    n.push_back(Vector3D(0, 0, 1));
  }
  for (int i = 0; i < 30; ++i) {
    p.push_back(Vector3D(0.01f * i, 0.0f, 1.5f));
    n.push_back(Vector3D(0, 0, 1));
  }
  BilateralSmoother smoother;
  smoother.smooth(p, n, 1000.0f, 1000.0f);
  // The circle alone pulls only within its plane.
  EXPECT_EQ(smoother.getMollifiedNormals()[0].z, 0.0f);
}
