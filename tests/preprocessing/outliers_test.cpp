/*
 * Checks three operations on small synthetic clouds: the mean spacing to the nearest other point,
 * the outlier flags built on neighbourhoods of k points, and the removal of corrupt surfels from a
 * collection. The flags come back in input order, one per point, so the tests plant their outliers
 * at known indices (last, after the surface points, or at index 3) and read the answer there. The
 * first two operations take plain position lists; the removal needs an object in the shared scene,
 * which is therefore reset before each case and once more at the end.
 */
#include "preprocessing/outliers.h"

#include "host/scene.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

int count(const std::vector<char>& flags) {
  int n = 0;
  for (char f : flags) n += f ? 1 : 0;
  return n;
}

}  // namespace

TEST(Outliers, MeanSpacingUsesNearestOtherPoint) {
  EXPECT_FLOAT_EQ(meanNearestSpacing(shapes::planeGrid(6, 5, 0.01f).positions), 0.01f);
  // The offset (0, 3, 4) has length sqrt(9 + 16) = 5, and each point is the other's nearest, so
  // the mean is 5 as well.
  EXPECT_FLOAT_EQ(meanNearestSpacing({Vector3D(0, 0, 0), Vector3D(0, 3, 4)}), 5.0f);
  // With no other point to measure to, the answer is 0 rather than a division by a zero count.
  EXPECT_EQ(meanNearestSpacing({Vector3D(1, 1, 1)}), 0.0f);
  EXPECT_EQ(meanNearestSpacing({}), 0.0f);
  // Exact duplicates are looked past: a cloud stored twice (or three times)
  // keeps its spacing instead of collapsing to 0.
  const std::vector<Vector3D> grid = shapes::planeGrid(6, 5, 0.01f).positions;
  for (int copies : {2, 3}) {
    std::vector<Vector3D> repeated;
    for (int c = 0; c < copies; ++c) repeated.insert(repeated.end(), grid.begin(), grid.end());
    EXPECT_FLOAT_EQ(meanNearestSpacing(repeated), 0.01f) << copies << " copies";
  }
  // All 500 points coincide, so looking past duplicates leaves no neighbour at all and the spacing
  // falls back to 0.
  EXPECT_EQ(meanNearestSpacing(std::vector<Vector3D>(500, Vector3D(1, 2, 3))), 0.0f);
}

// The tenth neighbour of a grid surfel breaks its neighbourhood's symmetry, so
// the centre is tested with k = 9 and 5, whose neighbourhoods are symmetric.
TEST(Outliers, GridCentreStaysAndIsolatedPointIsMarked) {
  struct Case {
    int k;
    float tolerance;
  };
  for (const Case& c : {Case{9, 1e-3f}, Case{5, 1e-3f}, Case{9, 5.0f}, Case{1, 0.5f}}) {
    shapes::Cloud grid = shapes::planeGrid(9, 9, 0.01f);
    // Hangs 0.5 away along z while the grid spacing is 0.01, so its neighbours apart from itself
    // are grid points and their centre of mass is far off.
    grid.positions.push_back(Vector3D(0.04f, 0.04f, 0.5f));
    const std::vector<char> out = findOutliers(grid.positions, c.k, c.tolerance);
    ASSERT_EQ(out.size(), grid.size());
    // Index 40 is the middle of the 81 points whether rows or columns run first. The k counts the
    // point itself: 9 gives the 3 by 3 block and 5 the point with its four direct neighbours. Both
    // average to the centre itself, so even a tolerance of 1e-3 must not mark it.
    EXPECT_EQ(out[4 * 9 + 4], 0) << "k " << c.k << ", t " << c.tolerance;
    // With k = 1 the centre of mass is the point itself: nothing can stand out.
    EXPECT_EQ(out.back(), c.k > 1 ? 1 : 0) << "k " << c.k << ", t " << c.tolerance;
  }
}

TEST(Outliers, ZeroToleranceMarksEverything) {
  const shapes::Cloud grid = shapes::planeGrid(5, 5, 1.0f);
  // With k = 1 a point lies at distance 0 from its own centre of mass, yet all 25 are expected.
  // This pins down that a distance equal to the limit counts as outside; a strict comparison would
  // mark none here.
  for (int k : {1, 2, 10}) EXPECT_EQ(count(findOutliers(grid.positions, k, 0.0f)), 25) << "k " << k;
}

TEST(Outliers, FewerPointsThanNeighboursAnswersEmpty) {
  const shapes::Cloud grid = shapes::planeGrid(3, 3, 1.0f);
  // Too few points gives an empty vector, not a row of zeros, so a caller has to check the size
  // before indexing. Since a point is in its own neighbourhood, 9 points are just enough for k =
  // 9; k = 0 is answered like too few points.
  EXPECT_TRUE(findOutliers(grid.positions, 10, 1.0f).empty());
  EXPECT_EQ(findOutliers(grid.positions, 9, 1.0f).size(), 9u);
  EXPECT_TRUE(findOutliers(grid.positions, 0, 1.0f).empty());
}

// Also on a cloud stored twice, where every nearest other surfel is a copy.
TEST(Outliers, FarPointsAroundSphereAreFoundExactly) {
  for (int copies : {1, 2}) {
    shapes::Cloud c = shapes::sphere(1500, 0.1f);
    const size_t surface = c.size();
    shapes::Random rnd(21);
    for (int i = 0; i < 12; ++i) {
      Vector3D d(static_cast<float>(rnd.normal()), static_cast<float>(rnd.normal()), static_cast<float>(rnd.normal()));
      // Scaling by the reciprocal length turns the random vector into a pure direction, so the
      // distance from the origin is set by i alone: 0.2 for the first point, rising by 0.02 to
      // 0.42 for the twelfth.
      c.positions.push_back(d * (0.1f * (2.0f + 0.2f * i) / d.getLength()));
    }
    const std::vector<Vector3D> once = c.positions;
    for (int k = 1; k < copies; ++k) c.positions.insert(c.positions.end(), once.begin(), once.end());
    const std::vector<char> out = findOutliers(c.positions, 10, 5.0f);
    // The modulo maps a point of the second copy back to its index in the first, so the planted
    // points are expected at the end of both blocks.
    for (size_t i = 0; i < c.positions.size(); ++i)
      ASSERT_EQ(out[i], i % once.size() >= surface ? 1 : 0) << "point " << i << ", " << copies << " copies";
  }
}

TEST(RemoveCorruptSurfels, RemovesExactlyTheDegenerateOnes) {
  // 'r': zero radius, '1' / '2': zero first / second axis, '.': sound.
  struct Case {
    const char* name;
    bool elliptical;
    const char* layout;
    const char* survivors;
  };
  // Which defects count depends on the surfel kind: a circular surfel keeps its place with a zero
  // axis ('1' survives in the first case), and an elliptical one with a zero radius ('r' survives
  // in the fourth). Neighbouring defects and defects at the ends check that the walk skips nothing
  // while it removes.
  const Case cases[] = {
      {"circular", false, ".r.1r", "..1"},
      {"circular, two in a row at both ends", false, "rr..rr", ".."},
      {"circular, all", false, "rrr", ""},
      {"elliptical", true, ".1r2.", ".r."},
      {"elliptical, two in a row", true, "12.21", "."},
  };
  for (const Case& c : cases) {
    resetScene();
    Object* object = new Object("corrupt", c.elliptical ? 0x803 : SurfelInterface::BaseSurfel_PropertyDescriptor);
    SurfelCollection* collection = object->getSurfelCollection();
    const std::string layout = c.layout;
    for (size_t i = 0; i < layout.size(); ++i) {
      SurfelInterface* s = collection->addSurfel(false);
      s->setPosition(Vector3D(static_cast<float>(i), 0, 0));
      s->setRadius(layout[i] == 'r' ? 0.0f : 1.0f);
      s->setAxes(layout[i] == '1' ? Vector3D() : Vector3D(1, 0, 0), layout[i] == '2' ? Vector3D() : Vector3D(0, 1, 0));
      // The layout character travels in the normal's z as a tag. Small character codes are exact
      // in a float, so the survivors can be spelled out again after the removal and their order
      // checked too.
      s->setNormal(Vector3D(0, 0, static_cast<float>(layout[i])));
    }
    Scene::getInstance()->addObject(object, true, false);
    // The return value is the number removed: for ".r.1r" with "..1" left it is 5 - 3 = 2.
    EXPECT_EQ(removeCorruptSurfels(*collection), static_cast<int>(layout.size() - std::string(c.survivors).size()))
        << c.name;
    std::string left;
    for (SurfelInterface* s = collection->getFirstSurfel(); s; s = collection->getNextSurfel())
      left += static_cast<char>(s->getNormal().z);
    EXPECT_EQ(left, c.survivors) << c.name;
  }
  resetScene();
}

// A surfel with a non-finite coordinate has no neighbours: it must not poison
// the mean spacing (which would mark nothing at all) and is itself an outlier.
TEST(Outliers, NonFinitePointIsMarkedAndLeavesTheRestAlone) {
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  shapes::Cloud clean = shapes::sphere(800, 0.1f);
  // A real outlier in the clean cloud is what lets the test notice a poisoned spacing: if nothing
  // were marked any more, this flag would be missing.
  clean.positions.push_back(Vector3D(0.5f, 0, 0));
  const std::vector<char> expected = findOutliers(clean.positions, 10, 5.0f);
  ASSERT_EQ(expected.back(), 1);
  for (const Vector3D bad : {Vector3D(nan, 0, 0), Vector3D(0, inf, 0), Vector3D(nan, nan, nan)}) {
    std::vector<Vector3D> p = clean.positions;
    p.insert(p.begin() + 3, bad);
    EXPECT_FLOAT_EQ(meanNearestSpacing(p), meanNearestSpacing(clean.positions)) << bad.x << " " << bad.y;
    std::vector<char> want = expected;
    // The bad point went in at index 3, so the expected flags get a 1 at the same place and the
    // later ones shift by one with their points.
    want.insert(want.begin() + 3, 1);
    EXPECT_EQ(findOutliers(p, 10, 5.0f), want) << bad.x << " " << bad.y;
  }
}
