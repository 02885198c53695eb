/*
 * Checks the search for the 26 cells around an octree node, and the corner sharing tables that
 * rely on its numbering, mostly against slower reference code. Cells are addressed by integer
 * codes from 0 to 32767 per axis, and a node of level L spans 2^L of them, so the root at level 15
 * spans them all. Entries are ordered with dz outermost and dx innermost, leaving out the cell
 * itself. The reference, the index sets and the tables all depend on that order.
 */
#include "distancefield/octree.h"
#include "tests/common/shapes.h"
#include "tests/octree/treebuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

using treebuilder::forEach;

namespace {

// Owns the array that getNeighbours() or getSameLevelNeighbours() returns and frees it at the end
// of the scope, also when an ASSERT leaves early. The nodes in it still belong to the tree.
struct Neighbours {
  OctreeNode** n;
  explicit Neighbours(OctreeNode** a) : n(a) {}
  ~Neighbours() { delete[] n; }
  OctreeNode* operator[](int i) const { return n[i]; }
};

// Reference: step the codes, then descend from the root to the cell of the
// node's level or the leaf that holds the point.
std::vector<OctreeNode*> oracle(const Octree& t, const OctreeNode* node) {
  std::vector<OctreeNode*> out;
  const int size = 1 << node->level;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // Skipping the cell itself leaves 26 entries and moves those after the centre down by one.
        if (!dx && !dy && !dz) continue;
        const int d[3] = {dx, dy, dz};
        const int own[3] = {node->x, node->y, node->z};
        int c[3];
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
          // One code below the cell, or one full size above its start, lands just inside the
          // adjacent cell. For x = 8192 and size 8192 these are 8191 and 16384.
          c[a] = d[a] < 0 ? own[a] - 1 : (d[a] > 0 ? own[a] + size : own[a]);
          inside = inside && c[a] >= 0 && c[a] < 32768;
        }
        // A step out of the volume still adds an entry, so that the later ones keep their index.
        if (!inside) {
          out.push_back(nullptr);
          continue;
        }
        OctreeNode* n = t.root;
        // Stops at the node's own level even if the cell found there has children, and earlier if
        // a coarser leaf covers the point.
        while (n->children && n->level > node->level) {
          // Bit level - 1 of a code tells which half of the cell holds it. At the root that is bit
          // 14, so x = 16384 goes to an upper x child.
          const int b = n->level - 1;
          n = n->children[((c[0] >> b) & 1) | (((c[1] >> b) & 1) << 1) | (((c[2] >> b) & 1) << 2)];
        }
        out.push_back(n);
      }
  return out;
}

// Bits 0, 1 and 2 of the corner number choose the upper side in x, y and z. An upper corner on the
// far face of the volume gets 32768, one past the last cell code.
uint32_t cornerCode(const OctreeNode* n, int corner, int axis) {
  const uint32_t size = 1u << n->level;
  const uint32_t base = axis == 0 ? n->x : (axis == 1 ? n->y : n->z);
  return base + (((corner >> axis) & 1) ? size : 0);
}

}  // namespace

// The index is (dx+1) + 3(dy+1) + 9(dz+1), less one beyond the centre. For (0, -1, 0) that is 1 +
// 0 + 9 = 10, and for (1, 0, 0) it is 2 + 3 + 9 = 14, less one, 13.
TEST(Neighbours, NumberingOfNamedDirections) {
  EXPECT_EQ(neighbourIndex(-1, -1, -1), 0);
  EXPECT_EQ(neighbourIndex(0, 0, -1), 4);
  EXPECT_EQ(neighbourIndex(0, -1, 0), 10);
  EXPECT_EQ(neighbourIndex(-1, 0, 0), 12);
  EXPECT_EQ(neighbourIndex(1, 0, 0), 13);
  EXPECT_EQ(neighbourIndex(0, 1, 0), 15);
  EXPECT_EQ(neighbourIndex(0, 0, 1), 21);
  EXPECT_EQ(neighbourIndex(1, 1, 1), 25);
}

// The root fills the whole volume, so every step from it leads outside, although the tree below it
// is subdivided.
TEST(Neighbours, RootHasNone) {
  auto t = treebuilder::make(4);
  treebuilder::subdivideAll(*t);
  Neighbours nb(t->root->getNeighbours(*t));
  for (int i = 0; i < 26; ++i) EXPECT_EQ(nb[i], nullptr) << i;
}

// Every node of a randomly refined tree against the reference search.
TEST(Neighbours, MatchReferenceInAdaptiveTree) {
  auto t = treebuilder::make(6);
  shapes::Random rnd(7);
  // The root and its eight children are always split, which gives at least 1 + 8 + 64 = 73 nodes.
  // Below them the seeded draw decides, so cells of different sizes meet.
  treebuilder::subdivide(*t, t->root, [&](const OctreeNode* n) { return n->level >= 14 || rnd.uniform() < 0.45; });
  int checked = 0, coarser = 0;
  forEach(t->root, [&](OctreeNode* node) {
    const std::vector<OctreeNode*> want = oracle(*t, node);
    Neighbours got(node->getNeighbours(*t));
    Neighbours same(node->getSameLevelNeighbours(*t));
    OctreeNode* filled[26];
    node->fillNeighbours(filled);
    for (int i = 0; i < 26; ++i) {
      ASSERT_EQ(filled[i], want[i]) << "entry " << i;
      ASSERT_EQ(got[i], want[i]) << "node (" << node->x << "," << node->y << "," << node->z << ") level "
                                 << node->level << " entry " << i;
      // The same-level search gives null where the full search gives a coarser leaf.
      OctreeNode* sameWant = (want[i] && want[i]->level == node->level) ? want[i] : nullptr;
      ASSERT_EQ(same[i], sameWant) << "entry " << i;
      if (want[i] && want[i]->level > node->level) ++coarser;
    }
    ++checked;
  });
  EXPECT_GT(checked, 100);
  EXPECT_GT(coarser, 0);  // the tree really mixes levels
}

TEST(Neighbours, FacesOfTheVolume) {
  auto t = treebuilder::make(3);
  treebuilder::subdivideAll(*t);
  // The entries with dx = -1 and with dx = +1, nine each: these are the ones that leave the volume
  // at the two x faces.
  const std::set<int> lowX = {0, 3, 6, 9, 12, 14, 17, 20, 23};
  const std::set<int> highX = {2, 5, 8, 11, 13, 16, 19, 22, 25};
  // The path lists the octant taken at each level. Octants 0, 2, 6 have x bits 000, y bits 011 and
  // z bits 001, which is cell (0, 3, 1) of 8 per axis.
  struct Case { std::vector<int> path; std::set<int> nulls; };
  const Case cases[] = {
      {{0, 2, 6}, lowX},    // x = 0, away from the other faces
      {{1, 3, 7}, highX},   // x + size = 32768 ... but y, z inside
      {{0, 0, 0}, {}},      // corner cell: filled below
  };
  for (const Case& c : cases) {
    OctreeNode* n = t->root;
    for (int o : c.path) n = n->children[o];
    Neighbours nb(n->getNeighbours(*t));
    // An empty set marks the corner cell. Only the seven steps without a negative part stay inside
    // there, so the entries present are listed instead of the nulls.
    if (c.nulls.empty()) {
      std::set<int> present;
      for (int i = 0; i < 26; ++i)
        if (nb[i]) present.insert(i);
      EXPECT_EQ(present, std::set<int>({13, 15, 16, 21, 22, 24, 25}));
      continue;
    }
    for (int i = 0; i < 26; ++i) EXPECT_EQ(nb[i] == nullptr, c.nulls.count(i) == 1) << "entry " << i;
  }
}

TEST(Neighbours, CoarserLeafAndSubdividedSameSizeCell) {
  auto t = treebuilder::make(4);
  t->root->createChildren();
  t->root->state = Interior;
  t->root->children[0]->createChildren();
  t->root->children[0]->state = Interior;
  t->root->children[2]->createChildren();  // +y of children[0]
  t->root->children[2]->state = Interior;

  // This cell starts at code 8192 on each axis and is 8192 wide. Its +x step reaches 16384, inside
  // the unsplit child 1. Its +y step reaches child 2, where upper x, lower y and upper z make
  // octant 1 + 4 = 5.
  OctreeNode* cell = t->root->children[0]->children[7];  // touches the +x, +y, +z faces of child 0
  Neighbours nb(cell->getNeighbours(*t));
  EXPECT_EQ(nb[13], t->root->children[1]);  // coarser leaf
  EXPECT_EQ(nb[15], t->root->children[2]->children[5]);
  Neighbours same(cell->getSameLevelNeighbours(*t));
  EXPECT_EQ(same[13], nullptr);
  EXPECT_EQ(same[15], t->root->children[2]->children[5]);

  // A same-size neighbour that has children is returned itself.
  Neighbours top(t->root->children[0]->getNeighbours(*t));
  EXPECT_EQ(top[15], t->root->children[2]);
  EXPECT_EQ(top[13], t->root->children[1]);
}

// With all leaves at one depth no neighbour can be coarser, so both searches must give the same
// entries, nulls included.
TEST(Neighbours, UniformTreeSameLevelEqualsAll) {
  auto t = treebuilder::make(3);
  treebuilder::subdivideAll(*t);
  forEach(t->root, [&](OctreeNode* node) {
    Neighbours a(node->getNeighbours(*t));
    Neighbours b(node->getSameLevelNeighbours(*t));
    for (int i = 0; i < 26; ++i) {
      ASSERT_EQ(a[i], b[i]);
      if (a[i]) {
        ASSERT_EQ(a[i]->level, node->level);
      }
    }
  });
}

// A neighbour touches corner c if its step along each axis is zero or towards that corner, which
// leaves 2^3 - 1 = 7 steps. In the neighbour, the corner number has the bit of each stepped axis
// flipped. For corner 0 and the step (-1, 0, 0) that is neighbour 12 and its corner 1. The tables
// must list the steps in the same order as these loops.
TEST(CornerSharing, TableFollowsTheRule) {
  for (int c = 0; c < 8; ++c) {
    const int s[3] = {(c & 1) ? 1 : -1, (c & 2) ? 1 : -1, (c & 4) ? 1 : -1};
    std::vector<std::pair<int, int>> rule;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int d[3] = {dx, dy, dz};
          bool ok = dx || dy || dz;
          int m = 0;
          for (int a = 0; a < 3; ++a) {
            ok = ok && (d[a] == 0 || d[a] == s[a]);
            if (d[a]) m |= 1 << a;
          }
          if (ok) rule.push_back({neighbourIndex(dx, dy, dz), c ^ m});
        }
    ASSERT_EQ(rule.size(), 7u);
    for (int k = 0; k < 7; ++k) {
      EXPECT_EQ(CornerSharingNeighbours[c][k], rule[k].first) << "corner " << c << " entry " << k;
      EXPECT_EQ(CornerSharingCorners[c][k], rule[k].second) << "corner " << c << " entry " << k;
    }
  }
}

TEST(CornerSharing, NeighbourCornerIsTheSamePoint) {
  auto t = treebuilder::make(2);
  treebuilder::subdivideAll(*t);
  forEach(t->root, [&](OctreeNode* node) {
    // Level 13 holds the finest cells of a depth 2 tree. They have equal size, so their neighbours
    // do too and corners can meet exactly.
    if (node->level != 13) return;
    Neighbours nb(node->getNeighbours(*t));
    for (int c = 0; c < 8; ++c)
      for (int k = 0; k < 7; ++k) {
        const OctreeNode* other = nb[CornerSharingNeighbours[c][k]];
        if (!other) continue;
        for (int a = 0; a < 3; ++a)
          ASSERT_EQ(cornerCode(other, CornerSharingCorners[c][k], a), cornerCode(node, c, a))
              << "corner " << c << " entry " << k << " axis " << a;
      }
  });
}
