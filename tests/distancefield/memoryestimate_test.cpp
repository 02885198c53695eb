#include "distancefield/memoryestimate.h"

#include "distancefield/distancefield.h"
#include "distancefield/narrowband.h"
#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

size_t bandCells(const shapes::Cloud& c, int depth) {
  DistanceFieldParams p;
  p.depth = depth;
  p.method = NextPoint;
  std::unique_ptr<Octree> t(createDistanceField(c.positions, c.normals, p));
  EXPECT_TRUE(t);
  if (!t) return 0;
  NarrowBand band(t.get());
  band.buildNarrowBand();
  return band.bandNodes.size();
}

// The estimate is a model, not a count: it has to land near the build, dense
// or sparse, for the limits that use it to mean something.
TEST(MemoryEstimate, NearTheBuiltBand) {
  struct Case {
    const char* what;
    shapes::Cloud cloud;
    int depth;
  };
  const Case cases[] = {{"dense sphere", shapes::sphere(30000), 6},
                        {"dense sphere, deeper", shapes::sphere(30000), 7},
                        {"sparse torus", shapes::torus(3000), 7},
                        {"more points than the spacing sample", shapes::torus(120000), 7}};
  for (const Case& c : cases) {
    const double built = static_cast<double>(bandCells(c.cloud, c.depth));
    const GridEstimate e = estimateGrid(c.cloud.positions, c.depth, 5, 1.0f);
    EXPECT_GT(e.finestCells, 0.75 * built) << c.what;
    EXPECT_LT(e.finestCells, 1.33 * built) << c.what;
    EXPECT_GT(e.nodes, e.finestCells) << c.what;
    EXPECT_GT(e.bytes, double(sizeof(OctreeNode)) * e.nodes) << c.what;
  }
}

TEST(MemoryEstimate, FollowsDepthBandAndBox) {
  const shapes::Cloud c = shapes::sphere(20000);
  const GridEstimate base = estimateGrid(c.positions, 7, 5, 1.0f);
  // One depth step: about four times the cells of a surface (a little more,
  // as the band takes a smaller share of the root cube).
  const double step = estimateGrid(c.positions, 8, 5, 1.0f).finestCells / base.finestCells;
  EXPECT_GT(step, 3.5);
  EXPECT_LT(step, 5.0);
  EXPECT_GT(estimateGrid(c.positions, 7, 10, 1.0f).finestCells, base.finestCells);
  EXPECT_LT(estimateGrid(c.positions, 7, 5, 2.0f).finestCells, base.finestCells);
  // Out-of-range parameters are clamped, as documented.
  EXPECT_EQ(estimateGrid(c.positions, 12, 5, 1.0f).finestCells, estimateGrid(c.positions, 9, 5, 1.0f).finestCells);
  EXPECT_EQ(estimateGrid(c.positions, 7, 5, -1.0f).finestCells, base.finestCells);
  // Never more cells than the finest grid has.
  const shapes::Cloud few = shapes::sphere(50);
  EXPECT_LE(estimateGrid(few.positions, 4, 50, 1.0f).finestCells, 4096.0);

  PointCloud cloud;
  cloud.positions = c.positions;
  EXPECT_EQ(estimateGrid(cloud, 7, 5, 1.0f).bytes, base.bytes);
}

TEST(MemoryEstimate, NothingWithoutTwoDistinctFinitePoints) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Vector3D> clouds[] = {{}, {Vector3D(1, 2, 3)}, {Vector3D(1, 2, 3), Vector3D(1, 2, 3)},
                                          {Vector3D(nan, 0, 0), Vector3D(0, 0, 0)}};
  for (const std::vector<Vector3D>& c : clouds) {
    const GridEstimate e = estimateGrid(c, 7, 5, 1.0f);
    EXPECT_EQ(e.finestCells, 0.0) << c.size() << " points";
    EXPECT_EQ(e.nodes, 0.0);
    EXPECT_EQ(e.bytes, 0.0);
  }
}

}  // namespace
