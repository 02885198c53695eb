#include "distancefield/sliceview.h"

#include "distancefield/distancefield.h"
#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<Octree> sphereGrid(float radius, int depth = 5) {
  const shapes::Cloud c = shapes::sphere(1500, radius);
  DistanceFieldParams p;
  p.depth = depth;
  p.method = NextPoint;
  p.narrowBandWidth = 3;
  return std::unique_ptr<Octree>(createDistanceField(c.positions, c.normals, p));
}

bool isGrey(QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c); }
const QRgb Blue = qRgb(0, 0, 255), Red = qRgb(255, 0, 0);

// Leaf at a normalised point.
OctreeNode* leafAt(Octree& t, float x, float y, float z) {
  const float p[3] = {x, y, z};
  CellDescriptor d;
  EXPECT_TRUE(t.locate(p, d));
  return d.node;
}

}  // namespace

// Through the centre of a sphere the grey ramp follows |p| - r (lighter
// inside, darker outside), and the picture is the same whether the sphere
// is a tenth of a unit or a thousand units across. Truncating distances to
// integers once made every slice of a small cloud one flat grey.
TEST(SliceView, GreyRampFollowsTheDistanceAtEveryScale) {
  const int n = 32;
  QImage pictures[2];
  const float radii[2] = {0.05f, 500.0f};
  for (int r = 0; r < 2; ++r) {
    std::unique_ptr<Octree> t = sphereGrid(radii[r]);
    ASSERT_TRUE(t);
    const int s = n / 2;
    pictures[r] = renderSlice(*t, YZ, s, 5, true);
    ASSERT_EQ(pictures[r].size(), QSize(n, n));
    const float band = t->narrowBandDistance;
    int greys = 0, lighter = 0, darker = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const QRgb c = pictures[r].pixel(i, j);
        if (c == Blue) continue;
        ASSERT_TRUE(isGrey(c)) << i << " " << j;
        // Cell centre in world coordinates: x fixed, y = inner j, z = outer i.
        const Vector3D w = t->toWorld(Vector3D((s + 0.5f) / n, (j + 0.5f) / n, (i + 0.5f) / n));
        const float expected = 127.0f - 255.0f * (w.getLength() - radii[r]) / band;
        // Next point over 1500 samples sits a little above |p| - r.
        EXPECT_NEAR(qRed(c), expected, 40.0f) << "r " << radii[r] << " pixel " << i << " " << j;
        ++greys;
        if (qRed(c) > 140) ++lighter;
        if (qRed(c) < 114) ++darker;
      }
    EXPECT_GT(greys, 50) << radii[r];
    EXPECT_GT(lighter, 10) << radii[r];
    EXPECT_GT(darker, 10) << radii[r];
  }
  int differ = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const QRgb a = pictures[0].pixel(i, j), b = pictures[1].pixel(i, j);
      if (a == b) continue;
      if (isGrey(a) && isGrey(b) && std::abs(qRed(a) - qRed(b)) <= 2) continue;
      ++differ;
    }
  EXPECT_LE(differ, 2);
}

// Coarse leaves and finest cells with an undefined corner draw as
// narrowBandDistance: beyond half the band, so blue.
TEST(SliceView, CoarseLeavesAndUndefinedCornersAreBlue) {
  std::unique_ptr<Octree> t = sphereGrid(1.0f, 4);
  ASSERT_TRUE(t);
  // The root cube's corner is far from the sphere.
  ASSERT_EQ(leafAt(*t, 0.01f, 0.01f, 0.01f)->state, CoarseLeaf);
  QImage picture = renderSlice(*t, XY, 0, 4, true);
  EXPECT_EQ(picture.pixel(0, 0), Blue);

  // A finest cell on the sphere, drawn grey until a corner is undefined.
  OctreeNode* cell = leafAt(*t, 0.5f, 0.5f, 0.5f + 1.0f / t->halfSize * 0.5f);
  ASSERT_EQ(cell->state, FinestLeaf);
  const int s = static_cast<int>(cell->z >> cell->level), i = cell->y >> cell->level, j = cell->x >> cell->level;
  picture = renderSlice(*t, XY, s, 4, true);
  ASSERT_TRUE(isGrey(picture.pixel(i, j)));
  const float saved = *cell->cornerValue(3);
  *cell->cornerValue(3) = UndefinedValue;
  picture = renderSlice(*t, XY, s, 4, true);
  EXPECT_EQ(picture.pixel(i, j), Blue);
  EXPECT_FLOAT_EQ(t->sliceValues[i * 16 + j], t->narrowBandDistance);
  *cell->cornerValue(3) = saved;
}

// Each plane puts its outer index on the columns and its inner index on the
// rows; a marked cell shows red there unless markers are off.
TEST(SliceView, PlaneAxesAndHoleMarkers) {
  std::unique_ptr<Octree> t = sphereGrid(1.0f, 4);
  ASSERT_TRUE(t);
  const float x = 0.3f, y = 0.6f, z = 0.8f;
  OctreeNode* cell = leafAt(*t, x, y, z);
  const int n = 16;
  // Take a cell at the finest depth so that one pixel covers it.
  ASSERT_EQ(cell->level, 15 - 4);
  cell->boundary = 1;
  const int cx = static_cast<int>(x * n), cy = static_cast<int>(y * n), cz = static_cast<int>(z * n);
  struct Case { int plane, slice, column, row; const char* name; };
  const Case cases[] = {{XY, cz, cy, cx, "XY"}, {XZ, cy, cz, cx, "XZ"}, {YZ, cx, cz, cy, "YZ"}};
  for (const Case& c : cases) {
    QImage shown = renderSlice(*t, c.plane, c.slice, 4, true);
    int reds = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) reds += shown.pixel(i, j) == Red;
    EXPECT_EQ(reds, 1) << c.name;
    EXPECT_EQ(shown.pixel(c.column, c.row), Red) << c.name;
    QImage hidden = renderSlice(*t, c.plane, c.slice, 4, false);
    EXPECT_NE(hidden.pixel(c.column, c.row), Red) << c.name;
    EXPECT_EQ(t->sliceMarkers[c.column * n + c.row], 1.0f) << c.name;
  }
}

TEST(SliceView, OutOfRangeSliceOrPowerGivesNoPicture) {
  std::unique_ptr<Octree> t = sphereGrid(1.0f, 4);
  ASSERT_TRUE(t);
  EXPECT_TRUE(renderSlice(*t, YZ, 16, 4, true).isNull());
  EXPECT_TRUE(renderSlice(*t, YZ, -1, 4, true).isNull());
  EXPECT_TRUE(renderSlice(*t, YZ, 0, 5, true).isNull());
  EXPECT_FALSE(sampleSlice(*t, 5, 0, YZ));
  // A coarser power samples fewer, larger pixels.
  EXPECT_EQ(renderSlice(*t, YZ, 7, 3, true).size(), QSize(8, 8));
  EXPECT_EQ(renderSlice(*t, YZ, 15, 4, true).size(), QSize(16, 16));
}

// A grid file may carry a band width near the float limit; the ramp once
// multiplied the distance by 255 in float first and overflowed to infinity.
TEST(SliceView, BandNearTheFloatLimitStaysOnTheRamp) {
  std::unique_ptr<Octree> t = sphereGrid(1.0f, 4);
  ASSERT_TRUE(t);
  OctreeNode* cell = leafAt(*t, 0.5f, 0.5f, 0.5f + 1.0f / t->halfSize * 0.5f);
  ASSERT_EQ(cell->state, FinestLeaf);
  // A quarter of the band: 255 / 4 = 63.75 below the middle grey.
  t->narrowBandDistance = std::ldexp(1.0f, 127);
  for (float* v : cell->cornerValues()) *v = std::ldexp(1.0f, 125);
  const int s = static_cast<int>(cell->z >> cell->level), i = cell->y >> cell->level, j = cell->x >> cell->level;
  const QImage picture = renderSlice(*t, XY, s, 4, false);
  ASSERT_TRUE(isGrey(picture.pixel(i, j)));
  EXPECT_EQ(qRed(picture.pixel(i, j)), 127 - 63);
}
