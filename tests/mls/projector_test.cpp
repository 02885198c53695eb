#include "host/neighbourhood.h"
#include "mls/mlsprojector.h"
#include "quarticpatch.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Projected {
  std::vector<Vector3D> positions;
  std::vector<Vector3D> normals;
  int neighbourCount = 0;
  int polynomialDegree = 0;
  int queriedNeighbours = 0;
};

Projected project(const shapes::Cloud& cloud, const MLSSettings& settings) {
  const int n = static_cast<int>(cloud.size());
  NeighbourHood hood(cloud.positions.data(), n, 10);
  Projected out;
  out.positions.assign(cloud.size(), Vector3D(-9, -9, -9));
  out.normals.assign(cloud.size(), Vector3D(-9, -9, -9));
  MLSProjector projector(&hood, n, cloud.positions.data(), cloud.normals.data(), out.positions.data(),
                         out.normals.data(), settings);
  projector.projectAll();
  out.neighbourCount = projector.getNeighbourCount();
  out.polynomialDegree = projector.getPolynomialDegree();
  out.queriedNeighbours = hood.getNofNeighbours();
  return out;
}

MLSSettings settings(int k, int degree, bool recalculate, bool adjust, bool approximation = true) {
  MLSSettings s;
  s.neighbourCount = k;
  s.polynomialDegree = degree;
  s.recalculateNormals = recalculate;
  s.adjustNormals = adjust;
  s.approximation = approximation;
  return s;
}

Vector3D unit(const Vector3D& v) { return v / v.getLength(); }

float rmsSphereDistance(const std::vector<Vector3D>& points, float radius) {
  double sum = 0.0;
  for (const Vector3D& p : points) {
    const double e = p.getLength() - radius;
    sum += e * e;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(points.size())));
}

float largestAngleDegrees(const std::vector<Vector3D>& normals, const std::vector<Vector3D>& truth) {
  double worst = 0.0;
  for (size_t i = 0; i < normals.size(); ++i) {
    const double c = Vector3D::dotProduct(normals[i], truth[i]) / (normals[i].getLength() * truth[i].getLength());
    worst = std::max(worst, std::acos(std::min(1.0, std::max(-1.0, c))) * 180.0 / M_PI);
  }
  return static_cast<float>(worst);
}

// A grid on a plane through the origin spanned by e1, e2, with a stored normal per point.
shapes::Cloud planeCloud(const Vector3D& e1, const Vector3D& e2, const Vector3D& stored, float h = 0.1f) {
  shapes::Cloud c;
  for (int j = 0; j < 12; ++j)
    for (int i = 0; i < 12; ++i) {
      c.positions.push_back((i - 5.5f) * h * e1 + (j - 5.5f) * h * e2);
      c.normals.push_back(stored);
    }
  return c;
}

shapes::Cloud noisySphere(int n, float radius, float sigma) {
  shapes::Cloud c = shapes::sphere(n, radius);
  shapes::addNormalNoise(c, sigma, 5);
  return c;
}

}  // namespace

TEST(MLSProjector, PlanesKeepPositionsAndGetTheirUnitNormal) {
  struct Case {
    const char* name;
    Vector3D e1, e2, stored, expectedNormal;
  };
  const Vector3D tilt = unit(Vector3D(-0.3f, 0.0f, 1.0f));
  const Case cases[] = {
      {"z = 0", Vector3D(1, 0, 0), Vector3D(0, 1, 0), Vector3D(0, 0, 1), Vector3D(0, 0, 1)},
      // n.z = 0 takes the other branch of the frame construction.
      {"x = 0, n.z = 0", Vector3D(0, 1, 0), Vector3D(0, 0, 1), Vector3D(-1, 0, 0), Vector3D(-1, 0, 0)},
      {"z = 0.3 x", unit(Vector3D(1, 0, 0.3f)), Vector3D(0, 1, 0), tilt, tilt},
      {"z = 0, stored normal of length 3", Vector3D(1, 0, 0), Vector3D(0, 1, 0), Vector3D(0, 0, -3), Vector3D(0, 0, -1)},
  };
  for (const Case& c : cases)
    for (bool recalculate : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (recalculate ? ", recalculated" : ", stored"));
      const shapes::Cloud cloud = planeCloud(c.e1, c.e2, c.stored);
      const Projected p = project(cloud, settings(20, 3, recalculate, true));
      for (size_t i = 0; i < cloud.size(); ++i) {
        ASSERT_NEAR((p.positions[i] - cloud.positions[i]).getLength(), 0.0f, 1e-5f) << "surfel " << i;
        ASSERT_NEAR((p.normals[i] - c.expectedNormal).getLength(), 0.0f, 1e-4f) << "surfel " << i;
      }
    }
}

// Regression: the adjusted normal once took the slopes with the wrong sign
// (the local frame is left-handed) and came out mirrored, along (0.3, 0, 1).
TEST(MLSProjector, TiltedPlaneWithStoredUpNormalsGetsTheHeightFieldNormal) {
  shapes::Cloud cloud = planeCloud(unit(Vector3D(1, 0, 0.3f)), Vector3D(0, 1, 0), Vector3D(0, 0, 1));
  const Projected p = project(cloud, settings(20, 3, false, true));
  const Vector3D expected = unit(Vector3D(-0.3f, 0.0f, 1.0f));
  for (size_t i = 0; i < cloud.size(); ++i) {
    ASSERT_NEAR((p.normals[i] - expected).getLength(), 0.0f, 1e-4f) << "surfel " << i;
    ASSERT_NEAR((p.positions[i] - cloud.positions[i]).getLength(), 0.0f, 1e-5f) << "surfel " << i;
  }
}

// Regression: a stored normal was used with its length, so a normal of
// length 2 moved a surfel four times as far.
TEST(MLSProjector, StoredNormalLengthDoesNotScaleTheMove) {
  const shapes::Cloud unitCloud = noisySphere(800, 1.0f, 0.01f);
  shapes::Cloud longCloud = unitCloud;
  for (Vector3D& n : longCloud.normals) n = n * 2.0f;
  const Projected a = project(unitCloud, settings(30, 3, false, false));
  const Projected b = project(longCloud, settings(30, 3, false, false));
  double moved = 0.0;
  for (size_t i = 0; i < unitCloud.size(); ++i) {
    ASSERT_NEAR((a.positions[i] - b.positions[i]).getLength(), 0.0f, 1e-5f) << "surfel " << i;
    moved += (a.positions[i] - unitCloud.positions[i]).getLength();
  }
  EXPECT_GT(moved / unitCloud.size(), 0.003);
}

// Regression: a failed plane fit gave the direction (0, 0, 0) and wrote the
// normal (0, 0, 0) over the stored one.
TEST(MLSProjector, FailedPlaneFitKeepsPositionAndStoredNormal) {
  shapes::Cloud cloud = planeCloud(Vector3D(1, 0, 0), Vector3D(0, 1, 0), Vector3D(0, 0, 1));
  const size_t first = cloud.size();
  // More copies of one point than neighbours per fit: H = 0 there.
  for (int i = 0; i < 25; ++i) {
    cloud.positions.push_back(Vector3D(5, 5, 5));
    cloud.normals.push_back(Vector3D(0, 0.6f, 0.8f));
  }
  for (bool approximation : {true, false}) {
    SCOPED_TRACE(approximation ? "approximation" : "line search");
    LogCapture log;
    const Projected p = project(cloud, settings(20, 3, true, true, approximation));
    for (size_t i = first; i < cloud.size(); ++i) {
      EXPECT_EQ(p.positions[i], Vector3D(5, 5, 5)) << "surfel " << i;
      EXPECT_EQ(p.normals[i], Vector3D(0, 0.6f, 0.8f)) << "surfel " << i;
    }
    EXPECT_NEAR((p.normals[0] - Vector3D(0, 0, 1)).getLength(), 0.0f, 1e-4f);
    // A search along no direction finds its flat minimum quietly.
    EXPECT_TRUE(log.allLines().isEmpty()) << log.allLines().join("\n").toStdString();
  }
}

TEST(MLSProjector, NeighbourCountIsRaisedToTheCoefficientCount) {
  struct Case {
    int k, degree;
    int expectedK, expectedDegree;
  };
  const Case cases[] = {{5, 3, 10, 3}, {12, 3, 12, 3}, {10, 4, 15, 4}, {15, 4, 15, 4}, {12, 7, 12, 3}, {4, 0, 10, 3}};
  const shapes::Cloud cloud = noisySphere(200, 1.0f, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << ", degree " << c.degree);
    const Projected p = project(cloud, settings(c.k, c.degree, true, true));
    EXPECT_EQ(p.neighbourCount, c.expectedK);
    EXPECT_EQ(p.queriedNeighbours, c.expectedK);
    EXPECT_EQ(p.polynomialDegree, c.expectedDegree);
  }
}

TEST(MLSProjector, QuarticHeightFieldIsKeptOnlyByTheQuarticFit) {
  // z = x^4 is reproduced exactly by the quartic and not by the cubic.
  const shapes::Cloud cloud = quarticPatch();
  const Projected quartic = project(cloud, settings(40, 4, false, false));
  const Projected cubic = project(cloud, settings(40, 3, false, false));
  double quarticMove = 0.0, cubicMove = 0.0;
  for (size_t i = 0; i < cloud.size(); ++i) {
    quarticMove = std::max(quarticMove, double((quartic.positions[i] - cloud.positions[i]).getLength()));
    cubicMove = std::max(cubicMove, double((cubic.positions[i] - cloud.positions[i]).getLength()));
  }
  EXPECT_LT(quarticMove, 2e-5);
  EXPECT_GT(cubicMove, 1e-3);
}

// A surface that is a full polynomial of the fitted degree is fitted exactly
// in any rotated frame, but only if the monomials span all of that degree;
// the surfels then stay put and get the surface normal.
TEST(MLSProjector, PolynomialSurfacesOfTheDegreeAreReproduced) {
  struct Case {
    int degree;
    double c[15];  // x, y, x^2, xy, y^2, x^3, x^2y, xy^2, y^3, x^4, x^3y, x^2y^2, xy^3, y^4
  };
  const Case cases[] = {
      {3, {0.3, -0.2, 0.5, -0.4, 0.3, 0.7, -0.5, 0.6, -0.8}},
      {4, {0.3, -0.2, 0.5, -0.4, 0.3, 0.7, -0.5, 0.6, -0.8, 0.9, -0.6, 0.5, -0.7, 0.4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "degree " << c.degree);
    auto height = [&](double x, double y) {
      const double m[14] = {x, y, x * x, x * y, y * y, x * x * x, x * x * y, x * y * y, y * y * y,
                            x * x * x * x, x * x * x * y, x * x * y * y, x * y * y * y, y * y * y * y};
      double z = 0.0;
      for (int i = 0; i < 14; ++i) z += c.c[i] * m[i];
      return z;
    };
    shapes::Cloud cloud;
    std::vector<Vector3D> truth;
    const double e = 1e-6;
    for (int j = -6; j <= 6; ++j)
      for (int i = -6; i <= 6; ++i) {
        const double x = 0.08 * i, y = 0.08 * j;
        cloud.positions.push_back(Vector3D(float(x), float(y), float(height(x, y))));
        cloud.normals.push_back(Vector3D(0, 0, 1));
        const double gx = (height(x + e, y) - height(x - e, y)) / (2 * e);
        const double gy = (height(x, y + e) - height(x, y - e)) / (2 * e);
        truth.push_back(unit(Vector3D(float(-gx), float(-gy), 1.0f)));
      }
    const Projected p = project(cloud, settings(40, c.degree, false, true));
    for (size_t i = 0; i < cloud.size(); ++i) {
      ASSERT_NEAR((p.positions[i] - cloud.positions[i]).getLength(), 0.0f, 2e-5f) << "surfel " << i;
      ASSERT_NEAR((p.normals[i] - truth[i]).getLength(), 0.0f, 2e-4f) << "surfel " << i;
    }
  }
}

TEST(MLSProjector, LineSearchDoesNotChangeTheResult) {
  const shapes::Cloud cloud = noisySphere(600, 1.0f, 0.01f);
  for (bool recalculate : {true, false}) {
    SCOPED_TRACE(recalculate ? "recalculated" : "stored");
    const Projected with = project(cloud, settings(20, 3, recalculate, true, false));
    const Projected without = project(cloud, settings(20, 3, recalculate, true, true));
    for (size_t i = 0; i < cloud.size(); ++i) {
      ASSERT_EQ(with.positions[i], without.positions[i]) << "surfel " << i;
      ASSERT_EQ(with.normals[i], without.normals[i]) << "surfel " << i;
    }
  }
}

TEST(MLSProjector, LineSearchDerivativeMatchesTheObjective) {
  const shapes::Cloud cloud = noisySphere(300, 1.0f, 0.01f);
  NeighbourHood hood(cloud.positions.data(), static_cast<int>(cloud.size()), 10);
  std::vector<Vector3D> positions(cloud.size()), normals(cloud.size());
  MLSProjector projector(&hood, static_cast<int>(cloud.size()), cloud.positions.data(), cloud.normals.data(),
                         positions.data(), normals.data(), settings(20, 3, true, true, false));
  LogCapture log;
  projector.projectAll();
  EXPECT_TRUE(log.allLines().isEmpty());
  // The last surfel's search is still set up; its offsets span the bracket.
  for (float t : {-0.004f, -0.001f, 0.0f, 0.0005f, 0.003f}) {
    SCOPED_TRACE(testing::Message() << "t " << t);
    const float step = 1e-4f;
    const double numeric = (double(projector.lineObjective(t + step)) - projector.lineObjective(t - step)) / (2.0 * step);
    const float analytic = projector.lineDerivative(t);
    EXPECT_NEAR(analytic, numeric, 1e-3 * std::fabs(numeric) + 1e-7);
    // Asked right after the value at the same t, and on its own, it agrees.
    projector.lineObjective(t);
    EXPECT_EQ(projector.lineDerivative(t), analytic);
  }
  EXPECT_LE(projector.getReferenceOffset(), projector.lineObjective(0.0f));
}

// Regression for small units: the polynomial weights once divided by H^2, so
// with a radius of 0.1 every weight but the surfel's own underflowed to 0.
TEST(MLSProjector, NoisySphereMovesCloserToTheSphereAtAnyScale) {
  struct Case {
    float radius;
    int degree;
    bool recalculate;
  };
  const Case cases[] = {{1.0f, 3, true}, {1.0f, 4, true}, {0.1f, 3, true}, {0.1f, 4, false}, {0.01f, 3, false}, {10.0f, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << ", degree " << c.degree << ", recalculate " << c.recalculate);
    // Noise of a fifth of the sample spacing; the quartic follows the noise a
    // little more closely than the cubic, hence the common bound of 0.6.
    const shapes::Cloud cloud = noisySphere(2000, c.radius, 0.016f * c.radius);
    const float before = rmsSphereDistance(cloud.positions, c.radius);
    const Projected p = project(cloud, settings(40, c.degree, c.recalculate, true));
    const float after = rmsSphereDistance(p.positions, c.radius);
    EXPECT_LT(after, 0.6f * before) << "before " << before << ", after " << after;
  }
}

TEST(MLSProjector, AdjustedNormalsOnASphereMatchTheTrueNormals) {
  const shapes::Cloud clean = shapes::sphere(2000, 0.1f);
  for (bool recalculate : {true, false}) {
    SCOPED_TRACE(recalculate ? "recalculated" : "stored");
    // Start from stored normals that are off by a tilt, so only the fit can set them right.
    shapes::Cloud cloud = clean;
    for (Vector3D& n : cloud.normals) n = unit(n + Vector3D(0.15f, -0.1f, 0.0f));
    const Projected p = project(cloud, settings(40, 3, recalculate, true));
    std::vector<Vector3D> truth;
    for (const Vector3D& q : p.positions) truth.push_back(unit(q));
    EXPECT_LT(largestAngleDegrees(p.normals, truth), 1.0f);
    EXPECT_GT(largestAngleDegrees(cloud.normals, truth), 4.0f);
  }
}

TEST(MLSProjector, DegenerateInputStaysFinite) {
  // Identical points: the plane fit fails and the polynomial width is 0.
  shapes::Cloud same;
  same.positions.assign(60, Vector3D(1, 2, 3));
  same.normals.assign(60, Vector3D(0, 0, 2));
  for (bool recalculate : {true, false}) {
    SCOPED_TRACE(recalculate ? "identical points, recalculated" : "identical points, stored");
    const Projected p = project(same, settings(15, 3, recalculate, true, false));
    for (size_t i = 0; i < same.size(); ++i) {
      ASSERT_EQ(p.positions[i], Vector3D(1, 2, 3)) << "surfel " << i;
      ASSERT_EQ(p.normals[i], recalculate ? Vector3D(0, 0, 2) : Vector3D(0, 0, 1)) << "surfel " << i;
    }
  }

  // One surfel with a NaN coordinate must not spoil the others.
  shapes::Cloud cloud = noisySphere(300, 1.0f, 0.01f);
  cloud.positions[17].y = std::nanf("");
  for (bool recalculate : {true, false}) {
    SCOPED_TRACE(recalculate ? "NaN surfel, recalculated" : "NaN surfel, stored");
    const Projected p = project(cloud, settings(20, 4, recalculate, true, false));
    for (size_t i = 0; i < cloud.size(); ++i) {
      if (i == 17) continue;
      ASSERT_TRUE(std::isfinite(p.positions[i].getLength()) && std::isfinite(p.normals[i].getLength())) << "surfel " << i;
      ASSERT_LT((p.positions[i] - cloud.positions[i]).getLength(), 0.05f) << "surfel " << i;
    }
  }
}

TEST(MLSProjector, DegenerateNeighbourhoodsKeepTheirPoints) {
  struct Case {
    const char* name;
    shapes::Cloud cloud;
    int k;
  };
  shapes::Cloud line, tiny;
  const Vector3D along = unit(Vector3D(1, 1, 0.5f));
  for (int i = 0; i < 40; ++i) {
    line.positions.push_back((0.05f * i) * along + Vector3D(0.2f, -0.1f, 0.3f));
    line.normals.push_back(unit(Vector3D(-1, 1, 0)));
  }
  // Fewer points than coefficients: every fit is underdetermined.
  for (int i = 0; i < 5; ++i) {
    tiny.positions.push_back(Vector3D(0.1f * i, 0.07f * (i % 2), 2.0f));
    tiny.normals.push_back(Vector3D(0, 0, 1));
  }
  const Case cases[] = {{"collinear points", line, 15}, {"5 points, k raised past the count", tiny, 1}};
  for (const Case& c : cases)
    for (int degree : {3, 4})
      for (bool recalculate : {true, false}) {
        SCOPED_TRACE(testing::Message() << c.name << ", degree " << degree << ", recalculate " << recalculate);
        const Projected p = project(c.cloud, settings(c.k, degree, recalculate, true, false));
        for (size_t i = 0; i < c.cloud.size(); ++i) {
          ASSERT_NEAR((p.positions[i] - c.cloud.positions[i]).getLength(), 0.0f, 1e-5f) << "surfel " << i;
          ASSERT_NEAR(p.normals[i].getLength(), 1.0f, 1e-5f) << "surfel " << i;
        }
        if (c.cloud.positions[0].z == 2.0f) {
          for (size_t i = 0; i < c.cloud.size(); ++i)
            ASSERT_NEAR((p.normals[i] - Vector3D(0, 0, 1)).getLength(), 0.0f, 1e-4f) << "surfel " << i;
        } else {
          for (size_t i = 0; i < c.cloud.size(); ++i)
            ASSERT_NEAR(Vector3D::dotProduct(p.normals[i], along), 0.0f, 1e-4f) << "surfel " << i;
        }
      }
}

// Regression: a direction with a tiny but non-zero z overflowed the first
// frame axis (its length squared became infinite), so the frame collapsed and
// the normal was not adjusted, or came out NaN.
TEST(MLSProjector, NearlyHorizontalDirectionsKeepAUsableFrame) {
  // The vertical plane x = 0.3 y, stored normals almost along +x.
  const Vector3D expected = unit(Vector3D(1.0f, -0.3f, 0.0f));
  for (float z : {0.0f, 1e-30f, -1e-30f, 1e-39f}) {
    SCOPED_TRACE(testing::Message() << "normal z " << z);
    const shapes::Cloud cloud = planeCloud(unit(Vector3D(0.3f, 1, 0)), Vector3D(0, 0, 1), Vector3D(1, 0, z));
    const Projected p = project(cloud, settings(20, 3, false, true));
    for (size_t i = 0; i < cloud.size(); ++i) {
      ASSERT_NEAR((p.positions[i] - cloud.positions[i]).getLength(), 0.0f, 1e-5f) << "surfel " << i;
      ASSERT_NEAR((p.normals[i] - expected).getLength(), 0.0f, 1e-4f) << "surfel " << i;
    }
  }
}

// Regression: a NaN stored normal made the direction NaN and moved its surfel
// to NaN; a surfel at a NaN position had its stored normal overwritten.
TEST(MLSProjector, NonFiniteSurfelsKeepWhatTheyHave) {
  const shapes::Cloud clean = noisySphere(300, 1.0f, 0.01f);
  for (bool recalculate : {true, false}) {
    SCOPED_TRACE(recalculate ? "recalculated" : "stored");
    shapes::Cloud cloud = clean;
    cloud.normals[5] = Vector3D(std::nanf(""), 0.0f, 1.0f);
    cloud.positions[17].y = std::nanf("");
    const Projected p = project(cloud, settings(20, 3, recalculate, true, false));
    if (recalculate) {
      // The plane fit gives surfel 5 a direction; it is projected as usual.
      EXPECT_LT((p.positions[5] - cloud.positions[5]).getLength(), 0.05f);
      EXPECT_NEAR(p.normals[5].getLength(), 1.0f, 1e-5f);
    } else {
      EXPECT_EQ(p.positions[5], cloud.positions[5]);
      EXPECT_TRUE(std::isnan(p.normals[5].x));
      EXPECT_EQ(p.normals[5].z, 1.0f);
    }
    EXPECT_EQ(p.normals[17], cloud.normals[17]);
    EXPECT_TRUE(std::isnan(p.positions[17].y));
    EXPECT_EQ(p.positions[17].x, cloud.positions[17].x);
  }
}
