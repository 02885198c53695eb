// The diffusion operators called as a program would, from their headers:
// defaults that work without any set-up by hand, parameters refused with a
// message, and results that do not depend on where nodes were allocated.

#include "diffusion/expansion.h"
#include "diffusion/holefilling.h"
#include "diffusion/rims.h"
#include "diffusion/smoothing.h"
#include "distancefield/distancefield.h"
#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Every corner value in traversal order, and the walk order of the band's
// sets as location codes.
struct Snapshot {
  std::vector<float> corners;
  std::vector<uint16_t> order;
};

Snapshot snapshot(Octree& t, const NarrowBand& band) {
  struct Walk : OctreeVisitor {
    std::vector<float>* out;
    bool visit(CellDescriptor& d) override {
      for (float* v : d.node->cornerValues()) out->push_back(v ? *v : -1.0f);
      return true;
    }
  } walk;
  Snapshot s;
  walk.visitInterior = 1;
  walk.out = &s.corners;
  t.traverse(walk);
  for (const NodeSet* set : {&band.bandNodes, &band.boundaryNodes, &band.expansionNodes})
    for (const OctreeNode* n : *set) s.order.insert(s.order.end(), {n->x, n->y, n->z});
  return s;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

int undefinedCorners(const NodeSet& cells) {
  int n = 0;
  for (const OctreeNode* c : cells)
    for (const float* v : c->cornerValues()) n += !v || isUndefined(*v);
  return n;
}

const shapes::Cloud& cappedSphere() {
  static const shapes::Cloud cloud = shapes::sphereWithHole(6000, 1.0f, 0.8f);
  return cloud;
}

std::unique_ptr<Octree> field() {
  DistanceFieldParams params;
  params.depth = 6;
  return createDistanceField(cappedSphere().positions, cappedSphere().normals, params);
}

}  // namespace

// The sequence a reader writes from the headers, once with the member names
// and once with the free functions and their defaults: both close the hole,
// with the same values.
TEST(DiffusionLibrary, DefaultsCloseTheHoleWithoutSetUpByHand) {
  auto a = field(), b = field();
  ASSERT_TRUE(a && b);

  NarrowBand viaMembers(a.get());
  viaMembers.buildNarrowBand();
  viaMembers.findBoundaryNodes(5, 5);
  viaMembers.expand(10);
  viaMembers.fillHoles(10, true, 0.03f);

  NarrowBand viaFunctions(b.get());
  viaFunctions.buildNarrowBand();
  QString error;
  ASSERT_TRUE(findHoleRims(viaFunctions, RimParams(), &error)) << error.toStdString();
  ASSERT_TRUE(expandHoles(viaFunctions, ExpansionParams(), &error)) << error.toStdString();
  ASSERT_TRUE(fillHoles(viaFunctions, HoleFillingParams(), &error)) << error.toStdString();

  ASSERT_GT(viaFunctions.boundaryCount, 0);
  ASSERT_GT(viaFunctions.expansionNodes.size(), 0u);
  EXPECT_EQ(undefinedCorners(viaFunctions.expansionNodes), 0);
  EXPECT_EQ(undefinedCorners(viaMembers.expansionNodes), 0);
  EXPECT_TRUE(sameBits(snapshot(*a, viaMembers).corners, snapshot(*b, viaFunctions).corners));
}

TEST(DiffusionLibrary, ParametersOutOfRangeAreRefusedAndChangeNothing) {
  auto t = field();
  ASSERT_NE(t, nullptr);
  NarrowBand band(t.get());
  band.buildNarrowBand();
  ASSERT_TRUE(findHoleRims(band, RimParams()));
  const Snapshot before = snapshot(*t, band);

  auto smoothing = [](std::function<void(SmoothingParams&)> f) {
    return [f](NarrowBand& b, QString* e) {
      SmoothingParams p;
      f(p);
      return smoothBand(b, p, e);
    };
  };
  auto filling = [](std::function<void(HoleFillingParams&)> f) {
    return [f](NarrowBand& b, QString* e) {
      HoleFillingParams p;
      f(p);
      return fillHoles(b, p, e);
    };
  };
  auto rims = [](int signChange, int undefined) {
    return [=](NarrowBand& b, QString* e) { return findHoleRims(b, RimParams{signChange, undefined}, e); };
  };
  struct Case {
    std::function<bool(NarrowBand&, QString*)> call;
    const char* message;
  };
  const Case cases[] = {
      {smoothing([](SmoothingParams& p) { p.iterations = 0; }), "smoothing iterations 0 outside 1..50"},
      {smoothing([](SmoothingParams& p) { p.iterations = 51; }), "smoothing iterations 51 outside 1..50"},
      {smoothing([](SmoothingParams& p) { p.influence = 0.0f; }), "smoothing influence 0 outside (0, 1]"},
      {smoothing([](SmoothingParams& p) { p.influence = 1.5f; }), "smoothing influence 1.5 outside (0, 1]"},
      {smoothing([](SmoothingParams& p) { p.influence = std::nanf(""); }), "smoothing influence nan outside (0, 1]"},
      {smoothing([](SmoothingParams& p) { p.filterWeights[4] = 1001; }),
       "filter weight 4 is 1001, outside -1000..1000"},
      {rims(0, 5), "sign change threshold 0 outside 1..26"},
      {rims(5, 27), "undefined threshold 27 outside 1..26"},
      {[](NarrowBand& b, QString* e) { return expandHoles(b, ExpansionParams{0}, e); }, "expansion size 0 outside 1..100"},
      {[](NarrowBand& b, QString* e) { return expandHoles(b, ExpansionParams{101}, e); },
       "expansion size 101 outside 1..100"},
      {filling([](HoleFillingParams& p) { p.iterations = 0; }), "hole filling iterations 0 outside 1..50"},
      {filling([](HoleFillingParams& p) { p.blendingConstant = -0.1f; }), "blending constant -0.1 outside (0, 1]"},
      {filling([](HoleFillingParams& p) { p.filterWeights[26] = -2000; }),
       "filter weight 26 is -2000, outside -1000..1000"},
  };
  for (const Case& c : cases) {
    QString error;
    EXPECT_FALSE(c.call(band, &error)) << c.message;
    EXPECT_EQ(error.toStdString(), c.message);
    const Snapshot after = snapshot(*t, band);
    EXPECT_TRUE(sameBits(after.corners, before.corners)) << c.message;
    EXPECT_EQ(after.order, before.order) << c.message;
  }

  // Without blending the constant is not used, so not checked.
  HoleFillingParams unblended;
  unblended.blending = false;
  unblended.blendingConstant = 7.0f;
  EXPECT_TRUE(checkHoleFillingParams(unblended));
}

// The sets are walked in location-code order: a second run, after the heap
// has been churned so that new nodes land elsewhere, blends shared corners
// in the same order and gives the same bits.
TEST(DiffusionOrder, TwoRunsInOneProcessGiveIdenticalBytes) {
  auto run = [] {
    auto t = field();
    NarrowBand band(t.get());
    band.buildNarrowBand();
    SmoothingParams smoothing;
    smoothing.influence = 0.5f;
    EXPECT_TRUE(smoothBand(band, smoothing));
    EXPECT_TRUE(findHoleRims(band, RimParams()));
    EXPECT_TRUE(expandHoles(band, ExpansionParams()));
    EXPECT_TRUE(fillHoles(band, HoleFillingParams()));
    return snapshot(*t, band);
  };
  const Snapshot first = run();

  // Blocks of a node's size freed in an order that hands them out again
  // from high addresses to low, with a kept block between each two.
  std::vector<void*> kept, freed;
  for (int i = 0; i < 20000; ++i) {
    (i % 2 ? kept : freed).push_back(std::malloc(sizeof(OctreeNode)));
  }
  for (void* p : freed) std::free(p);
  const Snapshot second = run();
  for (void* p : kept) std::free(p);

  ASSERT_FALSE(first.corners.empty());
  EXPECT_EQ(first.order, second.order);
  EXPECT_TRUE(sameBits(first.corners, second.corners));
}
