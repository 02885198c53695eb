#include "preprocessing/classification.h"

#include "host/scene.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <vector>

namespace {

// Flips the normals within angle of the unit direction axis; answers the flags
// of the flipped surfels.
std::vector<char> flipCap(shapes::Cloud& c, Vector3D axis, float angleDegrees) {
  axis = axis / axis.getLength();
  const float cosine = std::cos(angleDegrees * 3.14159265f / 180.0f);
  std::vector<char> flipped(c.size(), 0);
  for (size_t i = 0; i < c.size(); ++i) {
    if (Vector3D::dotProduct(c.positions[i], axis) / c.positions[i].getLength() <= cosine) continue;
    c.normals[i] = -c.normals[i];
    flipped[i] = 1;
  }
  return flipped;
}

std::vector<char> unreached(const std::vector<char>& reached) {
  std::vector<char> out(reached.size());
  for (size_t i = 0; i < reached.size(); ++i) out[i] = reached[i] ? 0 : 1;
  return out;
}

int count(const std::vector<char>& flags) {
  int n = 0;
  for (char f : flags) n += f ? 1 : 0;
  return n;
}

}  // namespace

TEST(Classification, ConsistentOutwardNormalsReachEverySurfel) {
  struct Case {
    const char* name;
    shapes::Cloud cloud;
  };
  const Case cases[] = {
      {"sphere", shapes::sphere(1000)},
      {"sphere in small units", shapes::sphere(1000, 0.01f, Vector3D(0.3f, -0.2f, 0.1f))},
      {"torus", shapes::torus(3000)},
  };
  for (const Case& c : cases) {
    const std::vector<char> reached = findOutwardRegion(c.cloud.positions, c.cloud.normals, FlippedNormalSettings());
    EXPECT_EQ(count(reached), static_cast<int>(c.cloud.size())) << c.name;
  }
}

// No seed can lie in a cap around (1, -1, 0): the axis extremes are 45 degrees
// away and random-direction seeds lie near the positive or negative octant.
TEST(Classification, FlippedPatchOnSphereIsFoundExactly) {
  for (bool planes : {false, true}) {
    shapes::Cloud c = shapes::sphere(2000);
    const std::vector<char> patch = flipCap(c, Vector3D(1, -1, 0), 25.0f);
    ASSERT_GT(count(patch), 50);
    FlippedNormalSettings settings;
    settings.usePlanes = planes;
    LogCapture log;
    EXPECT_EQ(unreached(findOutwardRegion(c.positions, c.normals, settings)), patch) << "planes " << planes;
    EXPECT_EQ(log.debugLines().size(), planes ? 100 : 0);
  }
}

// Regression: a random-direction seed on the -dir side used to get the inward
// working normal +dir and grew into a flipped patch around it, leaving the
// patch unmarked.
TEST(Classification, PlaneSeedOnNegativeSideFacesOutward) {
  shapes::Cloud c = shapes::sphere(3000);
  const std::vector<char> patch = flipCap(c, Vector3D(-1, -1, -1), 25.0f);
  FlippedNormalSettings settings;
  settings.usePlanes = true;
  settings.numberOfPlanes = 20;
  LogCapture log;
  const std::vector<char> marked = unreached(findOutwardRegion(c.positions, c.normals, settings));
  for (size_t i = 0; i < c.size(); ++i) ASSERT_TRUE(!marked[i] || patch[i]) << "surfel " << i << " outside the patch";
  // The patch's own seeds are reached; at most 20 of them.
  EXPECT_GE(count(marked), count(patch) - 20);
}

TEST(Classification, InwardSeedIsTurnedOutwardOnlyForItself) {
  shapes::Cloud c = shapes::sphere(2000);
  const std::vector<char> patch = flipCap(c, Vector3D(1, 0, 0), 20.0f);
  int seed = 0;
  for (size_t i = 0; i < c.size(); ++i)
    if (c.positions[i].x > c.positions[static_cast<size_t>(seed)].x) seed = static_cast<int>(i);
  ASSERT_TRUE(patch[static_cast<size_t>(seed)]);
  std::vector<char> expected = patch;
  expected[static_cast<size_t>(seed)] = 0;
  const std::vector<Vector3D> stored = c.normals;
  EXPECT_EQ(unreached(findOutwardRegion(c.positions, c.normals, FlippedNormalSettings())), expected);
  EXPECT_EQ(c.normals, stored);
}

// Regression: the extremes search skipped surfel 0, so an axis whose extreme it
// was lost its seed (on this sphere surfel 0 is the +z extreme).
TEST(Classification, WithOneNeighbourOnlyTheSixExtremesAreReached) {
  FlippedNormalSettings settings;
  settings.neighbours = 1;
  const shapes::Cloud ball = shapes::sphere(500);
  EXPECT_EQ(count(findOutwardRegion(ball.positions, ball.normals, settings)), 6);
  const std::vector<char> reached = findOutwardRegion(ball.positions, ball.normals, settings);
  EXPECT_EQ(reached[0], 1);
  EXPECT_EQ(reached[499], 1);

  const std::vector<Vector3D> octahedron = {Vector3D(1, 0, 0),  Vector3D(0, 1, 0),  Vector3D(0, 0, 1),
                                            Vector3D(-1, 0, 0), Vector3D(0, -1, 0), Vector3D(0, 0, -1)};
  EXPECT_EQ(count(findOutwardRegion(octahedron, octahedron, settings)), 6);
}

TEST(Classification, ToleranceAboveFlipCostAcceptsFlippedPatch) {
  shapes::Cloud c = shapes::sphere(2000);
  flipCap(c, Vector3D(1, -1, 0), 25.0f);
  FlippedNormalSettings settings;
  settings.tolerance = 2.0f;
  EXPECT_EQ(count(findOutwardRegion(c.positions, c.normals, settings)), 2000);
  settings.tolerance = 0.0f;
  EXPECT_EQ(count(findOutwardRegion(c.positions, c.normals, settings)), 6);
}

TEST(Classification, CollectionNeedsSixSurfels) {
  for (int n : {5, 6}) {
    resetScene();
    std::vector<Vector3D> p;
    for (int i = 0; i < n; ++i) p.push_back(Vector3D(static_cast<float>(i), static_cast<float>(i * i), 0));
    // Inward normals everywhere: only seeds can be reached.
    Object* object = addCloud("few", p, std::vector<Vector3D>(p.size(), Vector3D(0, 0, -1)));
    SurfelCollection* c = object->getSurfelCollection();
    c->setPropertyDescriptor(SurfelInterface::FLAGS, false);
    c->getSurfel(0)->setFlagOn(SurfelInterface::MARKED, true);
    FlippedNormalSettings settings;
    settings.neighbours = 1;
    LogCapture log;
    const int marked = classifyFlippedNormals(*c, settings);
    EXPECT_NE(c->getPropertyDescriptor() & SurfelInterface::FLAGS, 0) << n;
    if (n == 5) {
      EXPECT_EQ(marked, -1);
      EXPECT_TRUE(c->getSurfel(0)->isFlagOn(SurfelInterface::MARKED));
      EXPECT_TRUE(log.allLines().isEmpty());
    } else {
      // Extremes: surfel 0 (min x, min y), 5 (max x, max y), and 0 for the
      // flat z axis: 1 to 4 stay unreached.
      EXPECT_EQ(marked, 4);
      EXPECT_FALSE(c->getSurfel(0)->isFlagOn(SurfelInterface::MARKED));
      for (int i = 1; i < 5; ++i) EXPECT_TRUE(c->getSurfel(i)->isFlagOn(SurfelInterface::MARKED)) << i;
      EXPECT_EQ(log.debugLines(), QStringList({"Surfels deleted: 4"}));
    }
  }
  resetScene();
}

// Surfels with a non-finite position or normal are marked, and must not keep
// the region from the rest: a NaN first surfel used to freeze the bounding box
// (every seed fell on it), and a NaN edge cost on top of the queue hid every
// cheaper edge.
TEST(Classification, NonFiniteSurfelsAreMarkedWithoutStoppingTheRegion) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<size_t> bad;
    bool position;
    Vector3D value;
  };
  const Case cases[] = {
      {"NaN first position", {0}, true, Vector3D(nan, nan, nan)},
      {"infinite x beyond the +x extreme", {5}, true, Vector3D(std::numeric_limits<float>::infinity(), 0, 0)},
      {"NaN normals", {3, 100, 400, 777}, false, Vector3D(nan, nan, nan)},
  };
  for (const Case& c : cases) {
    shapes::Cloud ball = shapes::sphere(1000);
    // Flipped cap around (1, -1, 0): only the +x and -y seeds lie near it, so
    // a lost seed shows too.
    const std::vector<char> patch = flipCap(ball, Vector3D(1, -1, 0), 25.0f);
    std::vector<char> expected = patch;
    for (size_t i : c.bad) {
      (c.position ? ball.positions[i] : ball.normals[i]) = c.value;
      expected[i] = 1;
    }
    EXPECT_EQ(unreached(findOutwardRegion(ball.positions, ball.normals, FlippedNormalSettings())), expected) << c.name;
  }
}

namespace {

// The surfels that seed the region for plane directions drawn after
// srand(seed), with the three rand() values a, b, c of a direction taken as
// (first value is x) or as (c, b, a).
std::set<int> planeSeeds(const std::vector<Vector3D>& p, unsigned seed, int planes, bool thirdIsX) {
  std::srand(seed);
  Vector3D min = p[0], max = p[0];
  for (const Vector3D& x : p)
    for (int a = 0; a < 3; ++a) {
      min[a] = std::min(min[a], x[a]);
      max[a] = std::max(max[a], x[a]);
    }
  const Vector3D centre = (min + max) * 0.5f;
  std::set<int> seeds;
  for (int j = 0; j < planes; ++j) {
    const float a = static_cast<float>(std::rand()), b = static_cast<float>(std::rand()),
                c = static_cast<float>(std::rand());
    Vector3D dir = thirdIsX ? Vector3D(c, b, a) : Vector3D(a, b, c);
    dir = dir / dir.getLength();
    int best = -1;
    float far = 0.0f;
    for (size_t i = 0; i < p.size(); ++i) {
      const float d = std::fabs(Vector3D::dotProduct(p[i] - centre, dir));
      if (d >= far) {
        far = d;
        best = static_cast<int>(i);
      }
    }
    seeds.insert(best);
  }
  return seeds;
}

std::set<int> reachedSet(const std::vector<char>& reached) {
  std::set<int> out;
  for (size_t i = 0; i < reached.size(); ++i)
    if (reached[i]) out.insert(static_cast<int>(i));
  return out;
}

}  // namespace

// With one neighbour nothing grows, so the reached set is exactly the seeds:
// the six axis extremes and one surfel per random direction, whose rand()
// values are read third-first as x.
TEST(Classification, RandomDirectionSeedsFollowTheDrawOrder) {
  const shapes::Cloud blob = shapes::torus(400, 1.0f, 0.35f);
  std::vector<Vector3D> p = blob.positions;
  for (Vector3D& x : p) x = Vector3D(x.x * 1.7f, x.y, x.z * 2.3f + 0.2f * x.x);  // no symmetry left
  FlippedNormalSettings settings;
  settings.neighbours = 1;
  const std::set<int> axes = reachedSet(findOutwardRegion(p, blob.normals, settings));
  ASSERT_EQ(axes.size(), 6u);

  settings.usePlanes = true;
  settings.numberOfPlanes = 12;
  std::set<int> expected = axes, swapped = axes;
  for (int s : planeSeeds(p, 77, 12, true)) expected.insert(s);
  for (int s : planeSeeds(p, 77, 12, false)) swapped.insert(s);
  ASSERT_NE(expected, swapped) << "the cloud does not tell the two orders apart";
  std::srand(77);
  EXPECT_EQ(reachedSet(findOutwardRegion(p, blob.normals, settings)), expected);
}

// Opposite corners of a cube lie equally far along every direction of the
// non-negative octant: the later surfel takes the plane.
TEST(Classification, PlaneTieGoesToTheLaterSurfel) {
  const std::vector<Vector3D> cube = {Vector3D(1, 1, 1),   Vector3D(-1, 1, 1),  Vector3D(1, -1, 1),
                                      Vector3D(1, 1, -1),  Vector3D(-1, -1, 1), Vector3D(-1, 1, -1),
                                      Vector3D(1, -1, -1), Vector3D(-1, -1, -1)};
  FlippedNormalSettings settings;
  settings.neighbours = 1;
  // Extremes: +x, +y, +z at surfel 0, -x at 1, -y at 2, -z at 3.
  EXPECT_EQ(reachedSet(findOutwardRegion(cube, cube, settings)), (std::set<int>{0, 1, 2, 3}));
  settings.usePlanes = true;
  settings.numberOfPlanes = 5;
  EXPECT_EQ(reachedSet(findOutwardRegion(cube, cube, settings)), (std::set<int>{0, 1, 2, 3, 7}));
}
