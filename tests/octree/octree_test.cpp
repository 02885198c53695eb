/*
 * Tests the octree from single nodes up to the structures collected from a whole tree. Depth
 * counts up from 0 at the root while level counts down from 15, so the two add up to 15, and a
 * cell of level L spans 2^L of the 32768 codes along an axis. traverse() takes descriptors from
 * the tree's pool, fills them and passes them to a visitor, whose answer decides whether the walk
 * goes on. The traversal tests therefore check the visiting order as well as the pool count, which
 * must be back at zero after a complete or a stopped walk.
 */
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "distancefield/statistics.h"
#include "tests/common/testsupport.h"
#include "tests/octree/treebuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

using treebuilder::forEach;

namespace {

// Records every visit; optionally subdivides or stops.
class Recorder : public OctreeVisitor {
public:
  // Holds copies of the fields, because the descriptor goes back to the pool after the visit and
  // may be filled again for another node.
  struct Seen { OctreeNode* node; int depth; Vector3D position; float halfSize; };
  std::vector<Seen> seen;
  std::function<bool(CellDescriptor&)> action;
  // The visit is recorded before the action runs, so an action that looks at seen.size() counts
  // the current visit too. Without an action the walk continues.
  bool visit(CellDescriptor& d) override {
    seen.push_back({d.node, d.depth, d.position, d.halfSize});
    return action ? action(d) : true;
  }
};

// Follows one octant per level from n. Each node on the way must have children, as there is no
// check.
OctreeNode* childPath(OctreeNode* n, std::initializer_list<int> octants) {
  for (int o : octants) n = n->children[o];
  return n;
}

}  // namespace

TEST(OctreeNode, ChildCodesAndLevels) {
  auto t = treebuilder::make(15);
  OctreeNode& root = *t->root;
  root.createChildren();
  for (int i = 0; i < 8; ++i) {
    const OctreeNode* c = root.children[i];
    EXPECT_EQ(c->level, 14);
    EXPECT_EQ(c->parent(), &root);
    EXPECT_EQ(&c->tree(), t.get());
    // Bits 0, 1 and 2 of the child number choose the upper half in x, y and z, and half of the
    // root's 32768 codes is 16384.
    EXPECT_EQ(c->x, (i & 1) ? 16384 : 0) << i;
    EXPECT_EQ(c->y, (i & 2) ? 16384 : 0) << i;
    EXPECT_EQ(c->z, (i & 4) ? 16384 : 0) << i;
    EXPECT_EQ(c->state, FinestLeaf);
    EXPECT_EQ(c->children, nullptr);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(c->cornerValue(k), nullptr);
  }

  // Down to the level-5 node at codes (32, 64, 96).
  OctreeNode* at = &root;
  while (at->level > 5) {
    at->createChildren();
    // The octant comes from bit level - 1 of the three codes. Down to level 8 those bits are all
    // zero. At level 7, bit 6 is set in 64 and 96, giving octant 2 + 4 = 6. At level 6, bit 5 is
    // set in 32 and 96, giving 1 + 4 = 5.
    at = at->children[octantIndex(32, 64, 96, at->level - 1)];
  }
  OctreeNode& n = *at;
  ASSERT_EQ(n.x, 32);
  ASSERT_EQ(n.y, 64);
  ASSERT_EQ(n.z, 96);
  n.createChildren();
  for (int i = 0; i < 8; ++i) {
    // A level 5 node spans 32 codes, so its children are 16 wide and the upper ones start at 32 +
    // 16 = 48, 64 + 16 = 80 and 96 + 16 = 112.
    EXPECT_EQ(n.children[i]->level, 4);
    EXPECT_EQ(n.children[i]->x, (i & 1) ? 48 : 32);
    EXPECT_EQ(n.children[i]->y, (i & 2) ? 80 : 64);
    EXPECT_EQ(n.children[i]->z, (i & 4) ? 112 : 96);
  }
  EXPECT_EQ(n.children[5]->x, 48);
  EXPECT_EQ(n.children[5]->y, 64);
  EXPECT_EQ(n.children[5]->z, 112);

  OctreeNode* finest = &n;  // level 0: no code bit left for children
  while (finest->level > 0) {
    finest->createChildren();
    finest = finest->children[7];
  }
  // A cell of level 0 is one code wide and cannot be halved, so the call must leave it without
  // children.
  finest->createChildren();
  EXPECT_EQ(finest->children, nullptr);
}

// A root that was never split is itself the only leaf. Its descriptor must carry the centre and
// half size of the root cube unchanged.
TEST(Octree, TraverseLeafRoot) {
  auto t = treebuilder::make(4, 2.5f, Vector3D(1, 2, 3));
  Recorder r;
  EXPECT_TRUE(t->traverse(r));
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].node, t->root);
  EXPECT_EQ(r.seen[0].depth, 0);
  EXPECT_EQ(r.seen[0].position, Vector3D(1, 2, 3));
  EXPECT_FLOAT_EQ(r.seen[0].halfSize, 2.5f);
}

TEST(Octree, TraversePreOrderWithPositions) {
  auto t = treebuilder::make(2, 4.0f, Vector3D(10, 0, 0));
  treebuilder::subdivideAll(*t);
  Recorder all;
  // Interior nodes are visited only on request, so this walk sees 1 + 8 + 64 nodes and the one
  // further down sees the 64 leaves alone.
  all.visitInterior = 1;
  EXPECT_TRUE(t->traverse(all));
  ASSERT_EQ(all.seen.size(), 1u + 8u + 64u);
  // Pre-order: root, child 0, its 8 children, child 1, ...
  EXPECT_EQ(all.seen[0].node, t->root);
  EXPECT_EQ(all.seen[1].node, t->root->children[0]);
  EXPECT_EQ(all.seen[2].node, childPath(t->root, {0, 0}));
  // The eight children of child 0 take entries 2 to 9, which puts child 1 at entry 10.
  EXPECT_EQ(all.seen[9].node, childPath(t->root, {0, 7}));
  EXPECT_EQ(all.seen[10].node, t->root->children[1]);
  for (const auto& s : all.seen) {
    // The descriptor's centre and half size agree with the codes.
    Vector3D minCorner;
    // The normalised position is the cell's minimum corner, while the descriptor holds the centre.
    // The two differ by the half size on each axis.
    s.node->getNormalisedPosition(minCorner, *t);
    const Vector3D world = t->toWorld(minCorner);
    EXPECT_FLOAT_EQ(s.halfSize, 4.0f / float(1 << s.depth));
    EXPECT_NEAR(s.position.x, world.x + s.halfSize, 1e-5);
    EXPECT_NEAR(s.position.y, world.y + s.halfSize, 1e-5);
    EXPECT_NEAR(s.position.z, world.z + s.halfSize, 1e-5);
    EXPECT_EQ(s.depth, 15 - s.node->level);
  }

  Recorder leaves;  // visitInterior off
  EXPECT_TRUE(t->traverse(leaves));
  ASSERT_EQ(leaves.seen.size(), 64u);
  for (const auto& s : leaves.seen) EXPECT_EQ(s.node->children, nullptr);
  EXPECT_EQ(t->descriptorPool->count(), 0);
}

TEST(Octree, TraverseFollowsChildrenCreatedDuringVisit) {
  auto t = treebuilder::make(3);
  Recorder r;  // leaves only, as the construction walks
  r.action = [](CellDescriptor& d) {
    // A node is still a leaf when it is visited, so it is reported even with interior visits off.
    // The walk has to look for children again after the visit to reach the new ones, and 1 + 8 +
    // 64 visits show that it does.
    if (d.depth < 2) d.node->createChildren();
    return true;
  };
  EXPECT_TRUE(t->traverse(r));
  ASSERT_EQ(r.seen.size(), 1u + 8u + 64u);
  EXPECT_EQ(r.seen[1].node, t->root->children[0]);
  EXPECT_EQ(r.seen[1].depth, 1);
  // The new children of child 0 come directly after it, before child 1, so the order matches that
  // of a tree built beforehand.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(r.seen[2 + i].node, childPath(t->root, {0, i}));
    EXPECT_EQ(r.seen[2 + i].depth, 2);
  }
  EXPECT_EQ(t->descriptorPool->count(), 0);
}

TEST(Octree, TraverseStopsEarlyAndReturnsEveryDescriptor) {
  auto t = treebuilder::make(3);
  treebuilder::subdivideAll(*t);
  // The action answers false at visit number stopAt. The full tree has 585 nodes, 512 of them
  // leaves, so every stop is reached. Stopping at 30 with interior visits on ends the walk several
  // levels down, with the descriptors of the ancestors still to be returned.
  struct Case { bool interior; size_t stopAt; };
  for (const Case c : {Case{true, 1}, Case{false, 1}, Case{true, 30}, Case{false, 100}}) {
    Recorder r;
    r.visitInterior = c.interior;
    r.action = [&](CellDescriptor&) { return r.seen.size() < c.stopAt; };
    EXPECT_FALSE(t->traverse(r));
    EXPECT_EQ(r.seen.size(), c.stopAt);
    EXPECT_EQ(t->descriptorPool->count(), 0);
  }
  OctreeVisitor base;  // answers false
  EXPECT_FALSE(t->traverse(base));
  EXPECT_EQ(t->descriptorPool->count(), 0);
}

// The hook sees every descriptor once it is filled, and the walk holds one
// descriptor per level: a pool that handed out one per child would show here.
TEST(Octree, TraverseCallsTheHookAndHoldsOneDescriptorPerLevel) {
  // Copies what each hook call was given, since the descriptors are reused. The calls should come
  // in visiting order, one for each node.
  struct Hooked : Octree {
    struct Call { OctreeNode* node; OctreeNode* parentNode; int child; int depth; Vector3D position; };
    std::vector<Call> calls;
    void onDescriptor(CellDescriptor& made, const CellDescriptor& parent, int childIndex) override {
      calls.push_back({made.node, parent.node, childIndex, made.depth, made.position});
    }
  } t;
  t.initialise(16);
  t.depth = 3;
  t.setRootCube(Vector3D(1, 0, 0), 2.0f);
  treebuilder::subdivideAll(t);

  // Notes how many descriptors are out of the pool at the moment of each visit.
  struct PoolWatch : OctreeVisitor {
    NodeStack* pool = nullptr;
    std::vector<std::pair<int, int>> depthAndInUse;
    bool visit(CellDescriptor& d) override {
      depthAndInUse.push_back({d.depth, pool->count()});
      return true;
    }
  } watch;
  watch.visitInterior = 1;
  watch.pool = t.descriptorPool.get();
  ASSERT_TRUE(t.traverse(watch));
  ASSERT_EQ(watch.depthAndInUse.size(), 1u + 8u + 64u + 512u);
  // During a visit the node and each of its ancestors hold one descriptor. A leaf at depth 3
  // therefore means four in use, whichever child it is.
  for (const auto& [depth, inUse] : watch.depthAndInUse) ASSERT_EQ(inUse, depth + 1) << "depth " << depth;

  ASSERT_EQ(t.calls.size(), watch.depthAndInUse.size());
  // The root has no parent, so it is passed as its own parent with child number -1. That is why
  // the loop below starts at the second call.
  EXPECT_EQ(t.calls[0].node, t.root);
  EXPECT_EQ(t.calls[0].parentNode, t.root);
  EXPECT_EQ(t.calls[0].child, -1);
  EXPECT_EQ(t.calls[0].position, Vector3D(1, 0, 0));
  for (size_t k = 1; k < t.calls.size(); ++k) {
    const auto& c = t.calls[k];
    ASSERT_EQ(c.node->parent(), c.parentNode);
    ASSERT_EQ(c.parentNode->children[c.child], c.node);
    ASSERT_EQ(c.depth, 15 - c.node->level);
    // Filled before the hook runs: the centre of the child's cell.
    Vector3D minCorner;
    c.node->getNormalisedPosition(minCorner, t);
    // The root's half size is 2, halved once per depth, so 0.25 at depth 3.
    const float half = 2.0f / float(1 << c.depth);
    const Vector3D world = t.toWorld(minCorner);
    ASSERT_NEAR(c.position.x, world.x + half, 1e-5);
    ASSERT_NEAR(c.position.y, world.y + half, 1e-5);
    ASSERT_NEAR(c.position.z, world.z + half, 1e-5);
  }
  EXPECT_EQ(t.descriptorPool->count(), 0);
}

TEST(NodeStack, GrowsBeyondOneChunkAndCountsInUse) {
  // The pool begins with four descriptors and may grow, so nine pops force it to grow while
  // earlier ones are still in use. The pairwise comparison shows that no descriptor is handed out
  // twice.
  NodeStack pool(4, true);
  std::vector<CellDescriptor*> taken;
  for (int i = 0; i < 9; ++i) taken.push_back(pool.pop());
  EXPECT_EQ(pool.count(), 9);
  for (size_t i = 0; i < taken.size(); ++i)
    for (size_t j = i + 1; j < taken.size(); ++j) EXPECT_NE(taken[i], taken[j]);
  for (CellDescriptor* d : taken) pool.push(d);
  EXPECT_EQ(pool.count(), 0);

  // A pool that may not grow answers null once its two descriptors are taken.
  NodeStack fixed(2, false);
  CellDescriptor* a = fixed.pop();
  CellDescriptor* b = fixed.pop();
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(fixed.pop(), nullptr);
  fixed.push(a);
  fixed.push(b);
}

TEST(Octree, Locate) {
  auto t = treebuilder::make(3);
  treebuilder::subdivideAll(*t);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The path takes one bit per axis at each level, the highest first. For the codes 010, 101 and
  // 111 the first bits 0, 1, 1 give octant 2 + 4 = 6, the second 1, 0, 1 give 5 and the third 0,
  // 1, 1 give 6. A coordinate of exactly 0.5 belongs to the upper half.
  struct Case { float p[3]; bool found; std::vector<int> path; };
  const Case cases[] = {
      {{0, 0, 0}, true, {0, 0, 0}},
      {{0.5f, 0.5f, 0.5f}, true, {7, 0, 0}},
      {{1, 1, 1}, true, {7, 7, 7}},          // 1.0 stays inside the last cell
      {{1, 0, 0}, true, {1, 1, 1}},
      {{0.3f, 0.7f, 1.0f}, true, {6, 5, 6}},  // x 0.3 -> 010, y 0.7 -> 101, z -> 111
      {{-1e-6f, 0.5f, 0.5f}, false, {}},
      {{0.5f, 1.000001f, 0.5f}, false, {}},
      {{0.5f, 0.5f, nan}, false, {}},
  };
  for (const Case& c : cases) {
    CellDescriptor out;
    // A value that locate() would not set by itself, so that any write to the depth shows.
    out.depth = 42;
    const bool found = t->locate(c.p, out);
    EXPECT_EQ(found, c.found) << c.p[0] << " " << c.p[1] << " " << c.p[2];
    // For a point outside the cube, or one with a NaN, only the answer is checked and not the
    // descriptor.
    if (!c.found) continue;
    OctreeNode* expected = t->root;
    for (int o : c.path) expected = expected->children[o];
    EXPECT_EQ(out.node, expected) << c.p[0] << " " << c.p[1] << " " << c.p[2];
    EXPECT_EQ(out.depth, 42);  // only the node is filled
  }

  // An adaptive tree: the leaf found is the coarser one that holds the point.
  auto a = treebuilder::make(4);
  a->root->createChildren();
  a->root->state = Interior;
  a->root->children[7]->createChildren();
  // The first point lies in the upper quarter of each axis, so it takes octant 7 twice. The second
  // falls in child 0, which was never split, and the search ends there.
  const float p[3] = {0.9f, 0.9f, 0.9f}, q[3] = {0.1f, 0.1f, 0.1f};
  CellDescriptor out;
  ASSERT_TRUE(a->locate(p, out));
  EXPECT_EQ(out.node, childPath(a->root, {7, 7}));
  ASSERT_TRUE(a->locate(q, out));
  EXPECT_EQ(out.node, a->root->children[0]);
}

// The code primitives against the tree built by createChildren: the leaf
// holding a code, from the root and from any node, is the node whose cell
// spans it, and each node's octant and corner codes agree with its parent's.
TEST(Octree, LeafContainingACodeAndCornerCodes) {
  // Splitting one child at each of three steps gives leaves of three sizes: seven at level 14,
  // seven at level 13 and eight at level 12.
  auto t = treebuilder::make(4);
  t->root->createChildren();
  t->root->children[6]->createChildren();
  t->root->children[6]->children[1]->createChildren();
  std::vector<OctreeNode*> nodes, leaves;
  treebuilder::forEach(t->root, [&](OctreeNode* n) {
    nodes.push_back(n);
    if (!n->children) leaves.push_back(n);
  });
  for (OctreeNode* leaf : leaves) {
    // The last code inside the leaf is its start plus e - 1. Adding e would already name the next
    // cell.
    const uint32_t e = 1u << leaf->level;
    for (uint32_t c = 0; c < 8; ++c) {
      // A code inside the leaf, near each of its corners.
      const uint32_t x = leaf->x + ((c & 1) ? e - 1 : 0), y = leaf->y + ((c & 2) ? e - 1 : 0),
                     z = leaf->z + ((c & 4) ? e - 1 : 0);
      EXPECT_EQ(t->leafContaining(x, y, z), leaf);
      // The starting node need not hold the code: from a node elsewhere in the tree the search
      // still has to reach the same leaf.
      for (OctreeNode* from : nodes) ASSERT_EQ(Octree::leafContaining(from, x, y, z), leaf);
    }
  }
  // Codes end at 32767. A single axis beyond that is enough to get null instead of a leaf.
  EXPECT_EQ(t->leafContaining(32768, 0, 0), nullptr);
  EXPECT_EQ(t->leafContaining(0, 0, 40000), nullptr);

  for (OctreeNode* n : nodes) {
    if (!n->parent()) continue;
    EXPECT_EQ(n->parent()->children[n->octant()], n);
    // Corner k of child k is the parent's corner k; the opposite corner is the parent's centre.
    const int k = n->octant();
    // With the parent's minimum corner at 0 and child 6 at level 14, corner 7 - 6 = 1 of that
    // child has the code 16384 on all three axes.
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(n->cornerCode(k, a), n->parent()->cornerCode(k, a));
      EXPECT_EQ(n->cornerCode(7 - k, a), n->parent()->cornerCode(0, a) + (1u << n->level));
    }
  }
}

TEST(Octree, RootCubeSetUp) {
  Octree t;
  t.initialise(16);
  t.setRootCube(Vector3D(1, 2, 3), 4.0f);
  ASSERT_NE(t.root, nullptr);
  EXPECT_EQ(t.root->level, 15);
  EXPECT_EQ(t.root->children, nullptr);
  ASSERT_NE(t.descriptorPool, nullptr);
  EXPECT_EQ(t.centre, Vector3D(1, 2, 3));
  // cellSize holds full edge lengths, and the half size of 4 gives an edge of 8 that is halved at
  // each depth. Halving is exact in floating point, so the values can be compared for equality.
  for (int d = 0; d < 16; ++d) EXPECT_EQ(t.cellSize[d], std::ldexp(8.0f, -d)) << d;
  // Normalised zero is the minimum corner, the centre less the half size: 1 - 4, 2 - 4 and 3 - 4.
  EXPECT_EQ(t.toWorld(Vector3D(0, 0, 0)), Vector3D(-3, -2, -1));
  // A second set-up replaces the tree.
  t.root->createChildren();
  t.setRootCube(Vector3D(), 1.0f);
  EXPECT_EQ(t.root->children, nullptr);
}

// The cube runs from -1 to 3 on each axis, with an edge of 4. Child 5 starts at half the edge in x
// and z, so 0.5 maps to -1 + 0.5 * 4 = 1, and the other way round 2 maps to (2 + 1) / 4 = 0.75.
TEST(Octree, NormalisedAndWorldCoordinates) {
  auto t = treebuilder::make(4, 2.0f, Vector3D(1, 1, 1));
  t->root->createChildren();
  Vector3D n;
  t->root->children[5]->getNormalisedPosition(n, *t);
  EXPECT_EQ(n, Vector3D(0.5f, 0.0f, 0.5f));
  EXPECT_EQ(t->toWorld(n), Vector3D(1.0f, -1.0f, 1.0f));
  EXPECT_EQ(t->toNormalised(Vector3D(3, -1, 2)), Vector3D(1.0f, 0.0f, 0.75f));
}

TEST(Octree, CornerArenaKeepsAddressesAndValues) {
  // No root cube is set up, as corner values can be allocated without any node. Indices are given
  // out in sequence from zero.
  Octree t;
  std::vector<float*> ptrs;
  // Past one chunk of the arena, so that later chunks must leave the first in place.
  for (int i = 0; i < 10000; ++i) {
    const uint32_t index = t.allocateCorner(float(i));
    ASSERT_EQ(index, uint32_t(i));
    ptrs.push_back(t.cornerValue(index));
  }
  // The count is in floats and not in vertices, so 10000 vertices make 20000.
  EXPECT_EQ(t.cornerCount(), 20000u) << "a value and its second value per vertex";
  for (int i = 0; i < 10000; ++i) {
    // Checked again after all allocations, because nodes and callers may hold on to these pointers
    // while the arena grows.
    ASSERT_EQ(ptrs[i], t.cornerValue(uint32_t(i))) << i;
    ASSERT_EQ(ptrs[i][0], float(i)) << i;
    ASSERT_EQ(ptrs[i][1], float(i)) << i;
  }
}

// Siblings hold a vertex they share once: set through one, every sibling at
// that point sees it, and no node of another block does.
TEST(OctreeNode, SiblingsShareTheirVertexSlots) {
  auto t = treebuilder::make(4);
  t->root->createChildren();
  for (int i = 0; i < 8; ++i) t->root->children[i]->createChildren();
  // The cells are 8192 wide, so corner 1 of this one is the point (16384, 8192, 8192). Corner 0 of
  // the node below is at the same point but belongs to the children of another parent.
  OctreeNode* a = t->root->children[0]->children[7];
  OctreeNode* b = t->root->children[1]->children[6];  // the same corner 1 point, another block
  a->setCorner(1, t->allocateCorner(2.0f));
  int seen = 0;
  for (int i = 0; i < 8; ++i)
    for (int c = 0; c < 8; ++c) {
      const OctreeNode* n = t->root->children[0]->children[i];
      // Two corners are the same point if their codes agree on all three axes. Exactly those must
      // show the index that was set through a.
      const bool same = n->cornerCode(c, 0) == a->cornerCode(1, 0) && n->cornerCode(c, 1) == a->cornerCode(1, 1) &&
                        n->cornerCode(c, 2) == a->cornerCode(1, 2);
      EXPECT_EQ(n->corner(c), same ? a->corner(1) : NoCorner) << i << " " << c;
      seen += same;
    }
  EXPECT_EQ(seen, 4) << "the point lies on the edge where children 1, 3, 5 and 7 meet";
  EXPECT_EQ(b->corner(0), NoCorner);
  EXPECT_EQ(t->root->children[0]->corner(7), NoCorner) << "the parent's slots are its own block's";
  a->setCorner(1, NoCorner);
  EXPECT_FALSE(t->root->children[0]->children[6]->hasCorner(0));
}

TEST(Octree, SliceArraysSizedByDepth) {
  auto t = treebuilder::make(5);
  t->allocateSliceArrays();
  ASSERT_NE(t->sliceValues, nullptr);
  ASSERT_NE(t->sliceMarkers, nullptr);
  // A slice has 2^depth cells along each side, so 32 * 32 entries at depth 5 and 16 * 16 = 256 at
  // depth 4, where the last index is 255.
  t->sliceValues[32 * 32 - 1] = 1.0f;  // last entry exists (ASan checks)
  t->sliceMarkers[32 * 32 - 1] = 1.0f;
  t->depth = 4;
  t->allocateSliceArrays();  // reallocation releases the old arrays
  t->sliceValues[255] = 0.0f;
}

TEST(OctreeStatistics, FullDepthFourTree) {
  auto t = treebuilder::make(4, 8.0f);
  treebuilder::subdivideAll(*t);
  LogCapture log;
  OctreeStatistics stats;
  ASSERT_TRUE(stats.compute(*t));
  stats.print();
  QStringList expected;
  // A full tree has 8^d nodes at depth d. Those above depth 4 are all interior, 1 + 8 + 64 + 512 =
  // 585, and with the 4096 leaves they make 4681 nodes.
  const int counts[] = {1, 8, 64, 512, 4096};
  // Edge lengths, starting from twice the half size of 8 and halved at each depth.
  const char* edges[] = {"16.000000", "8.000000", "4.000000", "2.000000", "1.000000"};
  for (int d = 0; d <= 4; ++d) {
    expected << QString("Depth: %1 %2").arg(d).arg(edges[d]);
    expected << QString("Total internal nodes: %1").arg(d < 4 ? counts[d] : 0);
    expected << QString("Total leaf nodes: %1").arg(d < 4 ? 0 : counts[d]);
    expected << "";
  }
  expected << "Maximum depth: 4" << "Total nodes: 4681" << "Total internal nodes: 585" << "Total leaf nodes: 4096";
  EXPECT_EQ(log.debugLines(), expected);
}

// The tree may go down to depth 4, but the report follows the nodes that exist, so it ends at
// depth 0.
TEST(OctreeStatistics, LeafRoot) {
  auto t = treebuilder::make(4, 0.5f);
  LogCapture log;
  OctreeStatistics stats;
  ASSERT_TRUE(stats.compute(*t));
  stats.print();
  const QStringList expected = {"Depth: 0 1.000000", "Total internal nodes: 0", "Total leaf nodes: 1", "",
                                "Maximum depth: 0",  "Total nodes: 1",          "Total internal nodes: 0",
                                "Total leaf nodes: 1"};
  EXPECT_EQ(log.debugLines(), expected);
}

TEST(NarrowBand, CollectsFinestLeavesOnceAndFlagsThem) {
  auto t = treebuilder::make(4);
  // Subdivide only around the minimum corner: a partial tree with coarse leaves.
  treebuilder::subdivide(*t, t->root, [](const OctreeNode* n) { return n->x == 0 && n->y == 0; });
  // The split nodes lie along the z edge where x and y are zero: 1, 2, 4 and 8 of them at depths 0
  // to 3. The last eight give 8 * 8 = 64 cells at level 11, which is depth 4.
  int finest = 0;
  forEach(t->root, [&](OctreeNode* n) { finest += (n->level == 11); });
  ASSERT_GT(finest, 0);

  LogCapture log;
  NarrowBand band(t.get());
  band.buildNarrowBand();
  // A second build must give the same band and the same log line, without counting a cell twice.
  band.buildNarrowBand();
  const QString line = QString("Number of Voxels in narrow band: %1").arg(finest);
  EXPECT_EQ(log.debugLines(), QStringList({line, line}));
  EXPECT_EQ(int(band.bandNodes.size()), finest);
  forEach(t->root, [&](OctreeNode* n) {
    // The flag in the node and the membership in the set must agree for every node, including the
    // coarse leaves, which stay outside the band.
    const bool expected = n->level == 11;
    EXPECT_EQ(n->inBand, expected ? 1 : 0);
    EXPECT_EQ(band.bandNodes.count(n), expected ? 1u : 0u);
  });
}

// The root is a leaf here but lies above the finest depth, so it must not enter the band or get
// the flag.
TEST(NarrowBand, LeafRootGivesEmptyBand) {
  auto t = treebuilder::make(4);
  LogCapture log;
  NarrowBand band(t.get());
  band.buildNarrowBand();
  EXPECT_TRUE(band.bandNodes.empty());
  EXPECT_EQ(log.debugLines(), QStringList({"Number of Voxels in narrow band: 0"}));
  EXPECT_EQ(t->root->inBand, 0);
}

// The sorted vector answers as an ordered set would, whatever the order and
// repetition of the insertions: long unsorted runs (settled on the way),
// repeats of the last cell, and reads between insertions.
TEST(NodeSet, AnswersAsAnOrderedSet) {
  auto t = treebuilder::make(4);
  treebuilder::subdivideAll(*t);
  std::vector<OctreeNode*> all;
  forEach(t->root, [&](OctreeNode* n) { all.push_back(n); });
  ASSERT_EQ(all.size(), 1u + 8u + 64u + 512u + 4096u);
  // Each node three times, the runs backwards, then a fixed shuffle, with the
  // same node twice in a row now and then.
  std::vector<OctreeNode*> order(all.rbegin(), all.rend());
  order.insert(order.end(), all.begin(), all.end());
  // A fixed starting value makes the shuffle the same in every run. It must not be zero, because
  // the xorshift steps below would then stay at zero.
  uint64_t s = 0x2545f4914f6cdd1dull;
  std::vector<OctreeNode*> shuffled = all;
  // Walks from the end and swaps each element with one at or before it, so every node stays in the
  // list exactly once.
  for (size_t i = shuffled.size() - 1; i > 0; --i) {
    s ^= s << 13; s ^= s >> 7; s ^= s << 17;
    std::swap(shuffled[i], shuffled[size_t(s % (i + 1))]);
  }
  for (size_t i = 0; i < shuffled.size(); ++i) {
    order.push_back(shuffled[i]);
    // Every seventh node is added twice in a row, to cover the insertion of the cell that was just
    // inserted.
    if (i % 7 == 0) order.push_back(shuffled[i]);
  }

  NodeSet set;
  // Uses NodeOrder as well, so that the two containers can be compared element by element and not
  // only by size.
  std::set<OctreeNode*, NodeOrder> reference;
  for (size_t i = 0; i < order.size(); ++i) {
    set.insert(order[i]);
    reference.insert(order[i]);
    // Reading after every thousand insertions makes the set answer while more are still to come.
    // The last read covers the remainder.
    if (i % 1000 == 999 || i + 1 == order.size()) {
      ASSERT_EQ(set.size(), reference.size()) << "after " << i + 1;
      ASSERT_TRUE(std::equal(set.begin(), set.end(), reference.begin(), reference.end())) << "after " << i + 1;
    }
  }
  for (OctreeNode* n : all) EXPECT_EQ(set.count(n), 1u);
  // Filled in one go from the same insertions, order left to the first read.
  NodeSet unordered;
  unordered.reserve(order.size());
  for (OctreeNode* n : order) unordered.insertUnordered(n);
  EXPECT_EQ(unordered, set);
  // Reads through an index on the iterator, first in one set and then by an offset in the other,
  // as the first elements of equal sets must match in position too.
  EXPECT_EQ(unordered.begin()[5], *(set.begin() + 5));

  // Equal sets compare equal however they were filled; copies and clear.
  NodeSet finest, backwards;
  for (OctreeNode* n : all)
    if (n->level == 11) finest.insert(n);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if ((*it)->level == 11) backwards.insert(*it);
  EXPECT_EQ(finest, backwards);
  EXPECT_EQ(finest.size(), 4096u);
  EXPECT_NE(finest, set);
  EXPECT_EQ(finest.count(t->root), 0u);
  // Taken before clear(), so the size check at the end shows that the copy does not depend on the
  // original.
  NodeSet copy = set;
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.count(all[0]), 0u);
  EXPECT_EQ(copy.size(), all.size());
}
