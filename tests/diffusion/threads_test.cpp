// The filter passes of smoothing and hole filling give the same bits at every
// thread count.

#include "diffusion/holefilling.h"
#include "diffusion/smoothing.h"
#include "distancefield/distancefield.h"
#include "host/parallel.h"
#include "samples/shapes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Every vertex's two floats, as bits, and each band cell's complete flag.
std::vector<uint32_t> state(const Octree& t, const NarrowBand& band) {
  std::vector<uint32_t> out(t.cornerCount());
  for (size_t i = 0; i < t.cornerCount() / 2; ++i) std::memcpy(&out[2 * i], t.cornerValue(uint32_t(i)), 8);
  for (const OctreeNode* n : band.bandNodes) out.push_back(n->complete);
  return out;
}

struct RoadState {
  std::vector<uint32_t> smoothed, filled;
  size_t bandCells = 0, expansionCells = 0;
};

// A holey sphere's field through smoothing, then rims, expansion and hole
// filling with blending; the band is larger than one stretch of the pass.
RoadState road(const shapes::Cloud& cloud, int threads) {
  setDefaultThreads(threads);
  DistanceFieldParams fieldParams;
  fieldParams.depth = 7;
  fieldParams.threads = threads;
  std::unique_ptr<Octree> t(createDistanceField(cloud.positions, cloud.normals, fieldParams));
  RoadState run;
  EXPECT_TRUE(t);
  if (!t) return run;
  NarrowBand band(t.get());
  band.buildNarrowBand();
  run.bandCells = band.bandNodes.size();
  SmoothingParams smoothing;
  smoothing.iterations = 2;
  smoothing.influence = 0.6f;
  smoothing.threads = threads;
  EXPECT_TRUE(smoothBand(band, smoothing));
  run.smoothed = state(*t, band);
  band.findBoundaryNodes(5, 5);
  band.expand(14);
  run.expansionCells = band.expansionNodes.size();
  HoleFillingParams filling;
  filling.iterations = 3;
  EXPECT_TRUE(fillHoles(band, filling));
  run.filled = state(*t, band);
  setDefaultThreads(0);
  return run;
}

TEST(Threads, FilterPassesAreTheSameAtEveryThreadCount) {
  const shapes::Cloud cloud = shapes::sphereWithHole(8000, 0.8f, 0.5f);
  const RoadState one = road(cloud, 1);
  ASSERT_FALSE(one.smoothed.empty());
  // Both passes changed the field, over enough cells to go on threads, and
  // more than one stretch of the smoothing pass.
  EXPECT_GT(one.bandCells, 2 * MinThreadedCells);
  EXPECT_GE(one.expansionCells, MinThreadedCells);
  EXPECT_TRUE(one.filled != one.smoothed);
  for (int threads : {2, 8}) {
    const RoadState many = road(cloud, threads);
    EXPECT_TRUE(many.smoothed == one.smoothed) << threads << " threads";
    EXPECT_TRUE(many.filled == one.filled) << threads << " threads";
  }
}

TEST(Threads, SmoothingThreadCountIsChecked) {
  SmoothingParams p;
  p.threads = -1;
  QString error;
  EXPECT_FALSE(checkSmoothingParams(p, &error));
  EXPECT_TRUE(error.contains("threads")) << error.toStdString();
  p.threads = 8;
  EXPECT_TRUE(checkSmoothingParams(p));
}

}  // namespace
