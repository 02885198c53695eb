/*
 * Calls projectMLS directly on point clouds, with no dialog or scene. One test checks what a
 * successful run changes and what it must carry over, the other which settings are refused and
 * that a refusal leaves the output alone.
 */
#include "mls/mlsprojection.h"

#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

PointCloud noisySphere(int n) {
  shapes::Cloud c = shapes::sphere(n, 1.0f);
  shapes::addNormalNoise(c, 0.01f, 3);
  PointCloud cloud = shapes::toPointCloud(c);
  // The origin is stored beside the positions and does not shift them, so the sphere stays centred
  // on zero for rmsOffSphere while the test can still see whether the origin is carried over.
  cloud.origin = {1e6, -2.0, 0.5};
  return cloud;
}

double rmsOffSphere(const std::vector<Vector3D>& p) {
  double sum = 0.0;
  for (const Vector3D& v : p) sum += std::pow(v.getLength() - 1.0, 2);
  return std::sqrt(sum / p.size());
}

TEST(ProjectMLS, ProjectsOntoTheSurfaceAndKeepsTheFrame) {
  const PointCloud cloud = noisySphere(1500);
  for (bool adjust : {true, false}) {
    SCOPED_TRACE(adjust);
    MLSSettings settings;
    settings.adjustNormals = adjust;
    PointCloud out;
    QString error;
    ASSERT_TRUE(projectMLS(cloud, settings, out, &error)) << error.toStdString();
    EXPECT_EQ(out.origin, cloud.origin);
    ASSERT_EQ(out.size(), cloud.size());
    ASSERT_TRUE(out.hasNormals());
    EXPECT_LT(rmsOffSphere(out.positions), 0.5 * rmsOffSphere(cloud.positions));
    if (!adjust) {
      EXPECT_EQ(out.normals, cloud.normals);
      continue;
    }
    EXPECT_NE(out.normals, cloud.normals);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out.normals[i].getLength(), 1.0f, 1e-4f);
      // A cosine above 0.9 allows about 26 degrees of change and also rules out a flipped normal.
      EXPECT_GT(Vector3D::dotProduct(out.normals[i], cloud.normals[i]), 0.9f) << i;
    }
  }
}

TEST(ProjectMLS, RefusesSettingsOutOfRangeAndSmallClouds) {
  const PointCloud cloud = noisySphere(100);
  struct Case {
    int neighbours, degree;
    const char* message;
  };
  // The last row is the edge of the size rule: 50 neighbours need more than 100 points, while 49
  // need more than 98 and pass below.
  const Case cases[] = {
      {0, 3, "neighbour count 0 outside 1..999999"},
      {1000000, 3, "neighbour count 1000000 outside 1..999999"},
      {40, 5, "polynomial degree 5 is neither 3 nor 4"},
      {50, 3, "100 points; the fits need more than 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MLSSettings settings;
    settings.neighbourCount = c.neighbours;
    settings.polynomialDegree = c.degree;
    PointCloud out;
    // A marker point that must survive the refused call.
    out.positions = {Vector3D(7, 7, 7)};
    QString error;
    EXPECT_FALSE(projectMLS(cloud, settings, out, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(out.positions, std::vector<Vector3D>{Vector3D(7, 7, 7)});
  }
  MLSSettings justEnough;
  justEnough.neighbourCount = 49;
  PointCloud out;
  // Also shows that a null error pointer is accepted on success.
  EXPECT_TRUE(projectMLS(cloud, justEnough, out, nullptr));
}

}  // namespace
