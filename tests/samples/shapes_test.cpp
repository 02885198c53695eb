/*
 * Checks generated point clouds against closed-form geometry instead of stored data, then checks
 * the operations that alter a cloud. Tests of the altering calls work on copies or fresh clouds,
 * because those calls change their argument in place. Where a clean cloud is kept, it serves as
 * the reference for what should have changed and what should not.
 */
#include "samples/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

bool sameCloud(const shapes::Cloud& a, const shapes::Cloud& b) {
  return a.positions == b.positions && a.normals == b.normals;
}

// Every shape lies on its surface with unit normals along the surface's own.
TEST(Shapes, PointsLieOnTheirSurfaceWithOutwardUnitNormals) {
  struct Case {
    const char* name;
    shapes::Cloud cloud;
    // Zero skips the exact size check, as for the torus, leaving only the floor of 250 points.
    size_t count;
    float (*distance)(const Vector3D&);  // signed, outward positive
  };
  const Case cases[] = {
      {"sphere", shapes::sphere(500, 2.0f), 500, [](const Vector3D& p) { return p.getLength() - 2.0f; }},
      {"torus", shapes::torus(900, 1.0f, 0.35f), 0,
       [](const Vector3D& p) {
         // Distance from the z axis minus the ring radius. For p = (1.35, 0, 0), ring is 0.35 and
         // the result is 0.35 - 0.35 = 0.
         const float ring = std::sqrt(p.x * p.x + p.y * p.y) - 1.0f;
         return std::sqrt(ring * ring + p.z * p.z) - 0.35f;
       }},
      {"two spheres", shapes::twoSpheres(300, 0.5f, 0.2f), 600,
       [](const Vector3D& p) {
         // The nearer centre decides. With radius 0.5 and centres at x = -0.6 and 0.6, the gap
         // runs from -0.1 to 0.1, matching the 0.2 argument.
         return std::min((p - Vector3D(-0.6f, 0, 0)).getLength(), (p - Vector3D(0.6f, 0, 0)).getLength()) - 0.5f;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.count) {
      EXPECT_EQ(c.cloud.size(), c.count);
    }
    EXPECT_GT(c.cloud.size(), 250u);
    // Fatal on mismatch, since the loop indexes normals by position index.
    ASSERT_EQ(c.cloud.normals.size(), c.cloud.size());
    for (size_t i = 0; i < c.cloud.size(); ++i) {
      const Vector3D& p = c.cloud.positions[i];
      const Vector3D& n = c.cloud.normals[i];
      EXPECT_NEAR(c.distance(p), 0.0f, 1e-5f);
      EXPECT_NEAR(n.getLength(), 1.0f, 1e-5f);
      // Outward: a small step along the normal goes outside.
      EXPECT_GT(c.distance(p + n * 0.01f), 0.005f);
    }
  }
}

TEST(Shapes, HolesAreCutWhereTheSurfaceFacesTheDirection) {
  const shapes::Cloud full = shapes::sphere(2000);
  shapes::Cloud holed = full;
  // The direction has length 2, yet the expected cut depends on the angle alone, so its length
  // must not affect the result.
  shapes::cutHole(holed, Vector3D(0, 0, 2), 30.0f);
  const float limit = std::cos(30.0f * 3.14159265f / 180.0f);
  const auto faces = [&](const Vector3D& n) { return n.z > limit; };
  EXPECT_EQ(holed.size(), full.size() - std::count_if(full.normals.begin(), full.normals.end(), faces));
  EXPECT_LT(holed.size(), full.size());
  for (const Vector3D& n : holed.normals) EXPECT_FALSE(faces(n));
  // The fixed cap of sphereWithHole is the same cut.
  shapes::Cloud cap = full;
  // Turns the cosine 0.7 into about 45.6 degrees. The round trip can shift the edge slightly,
  // hence the tolerance of 2 points.
  shapes::cutHole(cap, Vector3D(0, 0, 1), std::acos(0.7f) * 180.0f / 3.14159265f);
  EXPECT_NEAR(static_cast<double>(cap.size()), static_cast<double>(shapes::sphereWithHole(2000).size()), 2.0);
}

TEST(Shapes, FlawsAreDeterministicPerSeed) {
  const shapes::Cloud clean = shapes::sphere(3000);
  auto flawed = [&](uint64_t seed) {
    shapes::Cloud c = clean;
    shapes::addNormalNoise(c, 0.01f, seed);
    shapes::flipNormals(c, 0.1f, seed);
    shapes::addOutliers(c, 50, 0.5f, seed);
    return c;
  };
  EXPECT_TRUE(sameCloud(flawed(3), flawed(3)));
  EXPECT_FALSE(sameCloud(flawed(3), flawed(4)));

  shapes::Cloud noisy = clean;
  shapes::addNormalNoise(noisy, 0.01f, 3);
  double sum2 = 0.0;
  // The unit sphere is centred on the origin, so length minus 1 is the radial displacement.
  for (size_t i = 0; i < noisy.size(); ++i) sum2 += std::pow(noisy.positions[i].getLength() - 1.0f, 2);
  EXPECT_NEAR(std::sqrt(sum2 / noisy.size()), 0.01, 0.001);
  EXPECT_EQ(noisy.normals, clean.normals);
}

TEST(Shapes, FlippedNormalsAndOutliers) {
  shapes::Cloud c = shapes::sphere(4000);
  const std::vector<char> flipped = shapes::flipNormals(c, 0.25f, 5);
  ASSERT_EQ(flipped.size(), c.size());
  // The int start value makes the sum run in int, not char.
  const int count = std::accumulate(flipped.begin(), flipped.end(), 0);
  EXPECT_NEAR(count, 1000, 100);
  for (size_t i = 0; i < c.size(); ++i) {
    // On an origin-centred sphere the position itself points outward, so a negative dot product
    // means a flipped normal.
    const float outward = Vector3D::dotProduct(c.normals[i], c.positions[i]);
    EXPECT_EQ(outward < 0.0f, flipped[i] == 1) << i;
  }
  shapes::Cloud none = shapes::sphere(100);
  const std::vector<char> unflipped = shapes::flipNormals(none, 0.0f);
  EXPECT_EQ(std::count(unflipped.begin(), unflipped.end(), 1), 0);

  shapes::Cloud withOutliers = shapes::sphere(1000);
  shapes::addOutliers(withOutliers, 200, 0.5f, 9);
  ASSERT_EQ(withOutliers.size(), 1200u);
  ASSERT_EQ(withOutliers.normals.size(), 1200u);
  int offSurface = 0;
  // Outliers must be appended, leaving the original 1000 points first.
  for (size_t i = 1000; i < 1200; ++i) {
    const Vector3D& p = withOutliers.positions[i];
    for (float v : {p.x, p.y, p.z}) {
      // Bounds are the radius 1 plus the margin 0.5.
      EXPECT_GE(v, -1.5f);
      EXPECT_LE(v, 1.5f);
    }
    EXPECT_NEAR(withOutliers.normals[i].getLength(), 1.0f, 1e-5f);
    if (std::fabs(p.getLength() - 1.0f) > 0.05f) ++offSurface;
  }
  // Some outliers may land near the surface by chance, so not all 200 are required.
  EXPECT_GT(offSurface, 150);

  const PointCloud plain = shapes::toPointCloud(withOutliers);
  EXPECT_EQ(plain.positions, withOutliers.positions);
  EXPECT_TRUE(plain.hasNormals());
}

}  // namespace
