/*
 * Tests the merging of points that share a voxel, first by calling the thinning directly and then
 * through the whole repair. The direct tests compare positions and normals with hand-made means
 * or, bit by bit, with the input or a single-threaded result. The thinning works in place on the
 * cloud it is given, so tests that need the input again start from a fresh copy. The last tests
 * choose the voxel from the cloud's extent and the field depth, and check through the repair
 * report whether thinning took place and whether the mesh is closed.
 */
#include "preprocessing/thinning.h"

#include "distancefield/distancefield.h"
#include "pipeline/repair.h"
#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Compares bytes rather than values, which shows that a point was passed through untouched: a sum
// and division, or a normal normalised again, could change the last bits.
bool sameBits(const Vector3D& a, const Vector3D& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

ThinningParams voxelOf(double edge) {
  ThinningParams p;
  p.voxel = edge;
  // A share of 1 lets the merged cloud stand however many points remain. The small cloud below
  // keeps 5 of 9, which a stricter limit could turn down.
  p.maxShare = 1.0;
  return p;
}

}  // namespace

TEST(Thinning, VoxelsBecomeTheirMeanAndLonePointsStayAsTheyAre) {
  // Voxels of 1: four points in [0,1)^3 with normals three up and one down,
  // two in [4,5)^3 whose normals cancel, one alone, and two far points that
  // share a voxel of their own but lie beyond the curve's reach. Once more
  // with a lone point 4000 voxels away, within reach: the keys then span more
  // than 32 bits.
  for (bool wide : {false, true}) {
    PointCloud c;
    c.positions = {{0.1f, 0.1f, 0.1f}, {0.3f, 0.5f, 0.1f}, {4.2f, 4.2f, 4.2f}, {0.5f, 0.3f, 0.9f},
                   {2.7f, 0.2f, 0.3f}, {0.1f, 0.1f, 0.9f}, {4.8f, 4.8f, 4.8f}, {3e12f, 0.0f, 0.0f},
                   {3e12f, 0.0f, 0.0f}};
    c.normals = {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {0.6f, 0.8f, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}, {0, 1, 0}};
    if (wide) {
      c.positions.push_back({4000.5f, 0.5f, 0.5f});
      c.normals.push_back({1, 0, 0});
    }
    ThinningReport r;
    QString error;
    ASSERT_TRUE(thinCloud(c, voxelOf(1.0), r, &error)) << qPrintable(error);
    EXPECT_TRUE(r.thinned);
    // Four points become one, two become one, the lone point stays and the two far ones are not
    // merged: 1 + 1 + 1 + 2 = 5, and the wide case adds its own lone point.
    ASSERT_EQ(c.size(), wide ? 6u : 5u);
    ASSERT_TRUE(c.hasNormals());
    bool mean = false, cancelled = false, alone = false, away = false;
    int far = 0;
    for (size_t i = 0; i < c.size(); ++i) {
      const Vector3D& p = c.positions[i];
      const Vector3D& n = c.normals[i];
      // The output order is not assumed; each point is recognised by its x, whose ranges do not
      // overlap between the groups.
      if (p.x < 1.0f) {
        mean = true;
        // The x values 0.1, 0.3, 0.5 and 0.1 sum to 1.0, a quarter of which is 0.25; z is (0.1 +
        // 0.1 + 0.9 + 0.9) / 4 = 0.5.
        EXPECT_NEAR(p.x, 0.25f, 1e-6f);
        EXPECT_NEAR(p.y, 0.25f, 1e-6f);
        EXPECT_NEAR(p.z, 0.5f, 1e-6f);
        EXPECT_NEAR(n.z, 1.0f, 1e-6f);  // (0, 0, 2) normalised
      } else if (p.x > 4.0f && p.x < 5.0f) {
        cancelled = true;
        EXPECT_NEAR(p.x, 4.5f, 1e-6f);
        // The two normals sum to zero, which has no direction to normalise, so the result must be
        // one of the input normals unchanged; either is accepted.
        EXPECT_TRUE(sameBits(n, Vector3D(1, 0, 0)) || sameBits(n, Vector3D(-1, 0, 0)));
      } else if (p.x < 3.0f) {
        alone = true;
        EXPECT_TRUE(sameBits(p, Vector3D(2.7f, 0.2f, 0.3f)));
        EXPECT_TRUE(sameBits(n, Vector3D(0.6f, 0.8f, 0)));
      } else if (p.x < 5000.0f) {
        away = true;
        EXPECT_TRUE(sameBits(p, Vector3D(4000.5f, 0.5f, 0.5f)));
      } else {
        ++far;
      }
    }
    // The checks above run only for groups that turn up, so these flags make sure that none was
    // absent.
    EXPECT_TRUE(mean && cancelled && alone) << wide;
    EXPECT_EQ(away, wide);
    EXPECT_EQ(far, 2) << wide;
  }
}

TEST(Thinning, LeavesACloudTheVoxelsBarelyMergeAndChecksItsParameters) {
  const PointCloud sphere = shapes::toPointCloud(shapes::sphere(20000));
  PointCloud c = sphere;
  ThinningParams p;
  p.voxel = 1e-4;  // far below the spacing: every point alone
  ThinningReport r;
  QString error;
  ASSERT_TRUE(thinCloud(c, p, r, &error));
  // Declining to thin is a success, not an error: the call returns true, reports every point as
  // kept and leaves the cloud bit for bit as it was.
  EXPECT_FALSE(r.thinned);
  EXPECT_EQ(r.kept, sphere.size());
  ASSERT_EQ(c.size(), sphere.size());
  EXPECT_EQ(std::memcmp(c.positions.data(), sphere.positions.data(), c.size() * sizeof(Vector3D)), 0);

  struct Bad {
    double voxel, share;
    int threads;
  };
  // Each row breaks one rule: the voxel must be positive and finite, the share within 0 to 1, the
  // thread count neither negative nor as high as 2000. NAN deserves its own row because every
  // ordered comparison with it is false, so a plain test for voxel <= 0 would let it pass.
  for (const Bad& b : {Bad{0.0, 0.5, 0}, Bad{-1.0, 0.5, 0}, Bad{NAN, 0.5, 0}, Bad{INFINITY, 0.5, 0},
                       Bad{0.1, 1.5, 0}, Bad{0.1, -0.1, 0}, Bad{0.1, 0.5, -1}, Bad{0.1, 0.5, 2000}}) {
    ThinningParams q;
    q.voxel = b.voxel;
    q.maxShare = b.share;
    q.threads = b.threads;
    c = sphere;
    error.clear();
    EXPECT_FALSE(thinCloud(c, q, r, &error)) << b.voxel << " " << b.share << " " << b.threads;
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(c.size(), sphere.size());
  }
}

TEST(Thinning, SameCloudAtEveryThreadCount) {
  const PointCloud sphere = shapes::toPointCloud(shapes::sphere(200000));
  PointCloud one = sphere;
  ThinningParams p;
  p.voxel = 0.05;
  p.threads = 1;
  ThinningReport r;
  ASSERT_TRUE(thinCloud(one, p, r, nullptr));
  // Without this the comparison below could succeed trivially, on clouds that were all left alone.
  ASSERT_TRUE(r.thinned);
  EXPECT_LT(one.size(), sphere.size() / 4);
  for (int threads : {2, 7}) {
    PointCloud many = sphere;
    p.threads = threads;
    ASSERT_TRUE(thinCloud(many, p, r, nullptr));
    ASSERT_EQ(many.size(), one.size());
    // Equal bytes demand the same output order and also the same order of additions within a
    // voxel, since float sums depend on it. A change that splits a voxel's points between threads
    // and adds partial sums could fail here.
    EXPECT_EQ(std::memcmp(many.positions.data(), one.positions.data(), one.size() * sizeof(Vector3D)), 0);
    EXPECT_EQ(std::memcmp(many.normals.data(), one.normals.data(), one.size() * sizeof(Vector3D)), 0);
  }
}

TEST(Thinning, AFewFarOutliersDoNotCoarsenTheVoxel) {
  PointCloud c = shapes::toPointCloud(shapes::sphere(20000));
  const double clean = thinningVoxel(c, 7, 5, 1.0f, 3);
  ASSERT_GT(clean, 0.0);
  for (int i = 0; i < 10; ++i) {
    // Ten points near x = 1000 would stretch a plain bounding box enormously, and the voxel with
    // it. They are only about 0.05 percent of the cloud, so an extent taken from the bulk of the
    // points barely moves.
    c.positions.push_back(Vector3D(1000.0f + i, 0.0f, 0.0f));
    c.normals.push_back(Vector3D(1, 0, 0));
  }
  EXPECT_NEAR(thinningVoxel(c, 7, 5, 1.0f, 3), clean, 0.02 * clean);
  // One level deeper halves the cell, hence the division by 2. The root box itself also depends on
  // the depth, which the ratio of the two half sizes corrects for.
  const double finer = clean * rootHalfSize(1.0f, 1.0f, 8, 5) / rootHalfSize(1.0f, 1.0f, 7, 5) / 2.0;
  EXPECT_NEAR(thinningVoxel(c, 8, 5, 1.0f, 3), finer, 0.02 * finer);
}

TEST(Thinning, TheRoadKeepsEveryPointOfACloudOnlyAFewTimesDenserThanItsVoxels) {
  // At depth 6 the road's voxels would take 0.3 of these points: merged to
  // about a point per voxel, such a scan lost detail the field could hold.
  const PointCloud scan = shapes::toPointCloud(shapes::sphereWithHole(130000, 0.5f, 0.9f));
  RepairParams p;
  p.field.depth = 6;
  ThinningParams all;
  all.voxel = thinningVoxel(scan, 6, p.field.narrowBandWidth, roadBoxFactor(p), p.thinning);
  all.maxShare = 1.0;
  PointCloud merged = scan;
  ThinningReport r;
  ASSERT_TRUE(thinCloud(merged, all, r, nullptr));
  // Establishes the premise: merging would leave between 32500 and 65000 of the 130000 points, a
  // real reduction that the repair must nevertheless decline.
  ASSERT_GT(merged.size(), scan.size() / 4);
  ASSERT_LT(merged.size(), scan.size() / 2);

  TriangleMesh mesh;
  RepairReport report;
  QString error;
  ASSERT_TRUE(repair(scan, p, mesh, report, &error)) << qPrintable(error);
  EXPECT_EQ(report.pointsThinned, report.points);
  // A voxel of 0 in the report stands for a cloud that was not thinned, in agreement with the
  // equal point counts.
  EXPECT_EQ(report.thinningVoxel, 0.0);
  EXPECT_EQ(report.openEdges, 0);
}

TEST(Thinning, TheRoadThinsADenseScanAndStillClosesIt) {
  // 200k points on a sphere with a cap missing, repaired at depth 6: far
  // denser than the cells. Thinned or not, one closed piece.
  const PointCloud scan = shapes::toPointCloud(shapes::sphereWithHole(200000, 0.5f, 0.9f));
  // The setting 0 turns thinning off and serves as the control: both runs must give the same
  // closed, single piece, so thinning may change the point count but not the topology checked
  // here.
  for (int thinning : {2, 0}) {
    RepairParams p;
    p.field.depth = 6;
    p.thinning = thinning;
    TriangleMesh mesh;
    RepairReport report;
    QString error;
    ASSERT_TRUE(repair(scan, p, mesh, report, &error)) << qPrintable(error);
    if (thinning) {
      EXPECT_GT(report.thinningVoxel, 0.0);
      EXPECT_LT(report.pointsThinned, report.points / 2);
    } else {
      EXPECT_EQ(report.thinningVoxel, 0.0);
      EXPECT_EQ(report.pointsThinned, report.points);
    }
    EXPECT_EQ(report.openEdges, 0) << thinning;
    EXPECT_EQ(report.components, 1) << thinning;
    EXPECT_EQ(report.nonManifoldEdges, 0) << thinning;
  }
}
