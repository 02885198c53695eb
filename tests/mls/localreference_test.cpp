#include "host/neighbourhood.h"
#include "mls/localplane.h"
#include "mls/minimizebrent.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

float dot(const Vector3D& a, const Vector3D& b) { return Vector3D::dotProduct(a, b); }

}  // namespace

TEST(LocalPlane, CoplanarNeighboursGiveThePlaneNormalAndOffset) {
  // A grid on the tilted plane z = 0.3 x + 0.2 y + 1.
  std::vector<Vector3D> points;
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 9; ++i) {
      const float x = 0.1f * i, y = 0.1f * j;
      points.push_back(Vector3D(x, y, 0.3f * x + 0.2f * y + 1.0f));
    }
  const Vector3D truth = Vector3D(-0.3f, -0.2f, 1.0f) / Vector3D(-0.3f, -0.2f, 1.0f).getLength();
  NeighbourHood hood(points.data(), static_cast<int>(points.size()), 10);
  LocalPlane plane;
  plane.reset();
  plane.compute(&hood, points[40], 20);

  ASSERT_TRUE(plane.isValid());
  const Vector3D n = plane.getPlaneNormal();
  EXPECT_NEAR(n.getLength(), 1.0f, 1e-5f);
  EXPECT_NEAR(std::fabs(dot(n, truth)), 1.0f, 1e-5f);
  EXPECT_NEAR(plane.getEigenvalue(0), 0.0f, 1e-6f);
  EXPECT_LE(plane.getEigenvalue(0), plane.getEigenvalue(1));
  EXPECT_LE(plane.getEigenvalue(1), plane.getEigenvalue(2));
  EXPECT_GT(plane.getEigenvalue(1), 1e-4f);
  // The plane passes through the centroid, which lies on the sampled plane.
  const Vector3D c = plane.getCentroid();
  EXPECT_NEAR(dot(n, c) + plane.getPlaneOffset(), 0.0f, 1e-5f);
  EXPECT_NEAR(c.z, 0.3f * c.x + 0.2f * c.y + 1.0f, 1e-5f);
  EXPECT_NEAR(dot(n, points[0]) + plane.getPlaneOffset(), 0.0f, 1e-5f);
}

TEST(LocalPlane, EigenvaluesAscendWithTheExtentOfEachAxis) {
  // Extents 0.01 (z), 1 (x) and 3 (y): the solver's own order is not ascending.
  shapes::Random random(11);
  std::vector<Vector3D> points;
  for (int i = 0; i < 200; ++i)
    points.push_back(Vector3D(static_cast<float>(random.uniform()), 3.0f * static_cast<float>(random.uniform()),
                              0.01f * static_cast<float>(random.uniform())));
  NeighbourHood hood(points.data(), static_cast<int>(points.size()), 10);
  LocalPlane plane;
  // A width far beyond the cloud weighs every point alike.
  plane.fit(&hood, Vector3D(0.5f, 1.5f, 0.005f), 200, 1e6f);
  ASSERT_TRUE(plane.isValid());
  EXPECT_LT(plane.getEigenvalue(0), plane.getEigenvalue(1));
  EXPECT_LT(plane.getEigenvalue(1), plane.getEigenvalue(2));
  EXPECT_NEAR(std::fabs(plane.getPlaneNormal().z), 1.0f, 1e-3f);
  // Uniform on [0, L]: variance L^2 / 12 times the count, weights near 1.
  EXPECT_NEAR(plane.getEigenvalue(2) / (200.0f * 9.0f / 12.0f), 1.0f, 0.25f);
}

TEST(LocalPlane, EarlyStopsLeaveTheResetState) {
  std::vector<Vector3D> grid = shapes::planeGrid(6, 6, 0.1f).positions;
  NeighbourHood gridHood(grid.data(), static_cast<int>(grid.size()), 10);
  // Twelve copies of one point: the 10th neighbour sits on the point, H = 0.
  std::vector<Vector3D> same(12, Vector3D(1.0f, 2.0f, 3.0f));
  NeighbourHood sameHood(same.data(), static_cast<int>(same.size()), 10);

  LocalPlane plane;
  plane.compute(&gridHood, grid[14], 10);
  ASSERT_TRUE(plane.isValid());
  const Vector3D centroid = plane.getCentroid();

  plane.reset();
  plane.compute(nullptr, grid[14], 10);
  EXPECT_FALSE(plane.isValid());
  EXPECT_EQ(plane.getPlaneNormal(), Vector3D(0, 0, 0));
  EXPECT_EQ(plane.getCentroid(), centroid);

  plane.reset();
  plane.compute(&sameHood, same[0], 10);
  EXPECT_FALSE(plane.isValid());
  EXPECT_EQ(plane.getPlaneNormal(), Vector3D(0, 0, 0));

  // A NaN point handed to fit with a width of its own: every weight is NaN.
  plane.reset();
  plane.fit(&gridHood, Vector3D(0.2f, std::nanf(""), 0.0f), 10, 0.01f);
  EXPECT_FALSE(plane.isValid());
  EXPECT_EQ(plane.getPlaneNormal(), Vector3D(0, 0, 0));
}

TEST(MinimizeBrent, FindsTheMinimumOfSmoothObjectives) {
  struct Case {
    const char* name;
    float ax, bx, cx;
    float minimum;
    int power;  // objective (x - minimum)^power
  };
  const Case cases[] = {
      {"parabola", -1.0f, 0.0f, 1.0f, 0.3f, 2},
      {"parabola, reversed bracket", 1.0f, 0.0f, -1.0f, -0.45f, 2},
      {"parabola, started at the minimum", -1.0f, 0.25f, 2.0f, 0.25f, 2},
      {"flat quartic", -2.0f, 1.5f, 2.0f, 0.5f, 4},
      {"far from the origin", 90.0f, 100.0f, 120.0f, 103.0f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int evaluations = 0;
    auto f = [&](float x) {
      ++evaluations;
      return static_cast<float>(std::pow(x - c.minimum, c.power));
    };
    auto df = [&](float x) { return static_cast<float>(c.power * std::pow(x - c.minimum, c.power - 1)); };
    const float tol = 1e-4f;
    float xmin = -99.0f;
    LogCapture log;
    const float value = minimizeBrent(c.ax, c.bx, c.cx, f, df, tol, xmin);
    const float allowed = c.power == 2 ? 4.0f * (tol * std::fabs(c.minimum) + 1e-6f) : 0.02f;
    EXPECT_NEAR(xmin, c.minimum, allowed);
    EXPECT_FLOAT_EQ(value, f(xmin));
    EXPECT_TRUE(log.allLines().isEmpty());
    if (c.bx == c.minimum) {
      // The shortest trial step goes uphill at once and ends the search at x.
      EXPECT_EQ(xmin, c.minimum);
      EXPECT_LE(evaluations, 8);
    }
  }
}

TEST(MinimizeBrent, NonConvergenceAnswersZeroAndLeavesXmin) {
  // Near 1e6 floats are 0.0625 apart: a bracket cannot shrink to tolerance 0.
  auto f = [](float x) { return (x - 1000000.3f) * (x - 1000000.3f) + 5.0f; };
  auto df = [](float x) { return 2.0f * (x - 1000000.3f); };
  float xmin = -7.0f;
  LogCapture log;
  const float value = minimizeBrent(999990.0f, 1000000.0f, 1000010.0f, f, df, 0.0f, xmin);
  EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(xmin, -7.0f);
  EXPECT_EQ(log.debugLines(), QStringList{"Too many iterations in routine minimizeBrent"});
}
