// Hole rims, the boundary index, expansion of the finest level and clearing.

#include "dialog/Voxmend_DialogImpl.h"
#include "diffusion/filterweights.h"
#include "distancefield/gridfile.h"
#include "gridfixture.h"
#include "host/neighbourhood.h"
#include "tests/common/dialogseam.h"
#include "tests/common/testsupport.h"

#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

using namespace gridfixture;

namespace {

// Interior exactly when subdivided, and every corner of every node set.
void expectConsistentTree(Octree& t) {
  for (OctreeNode* n : allNodes(t)) {
    EXPECT_EQ(n->state == Interior, n->children != nullptr)
        << "node level " << n->level << " at " << n->x << "," << n->y << "," << n->z << " state " << n->state;
    // The root's state is checked like the others, but it is left out of the corner check.
    if (n == t.root) continue;
    for (int c = 0; c < 8; ++c) {
      EXPECT_NE(n->cornerValue(c), nullptr) << "level " << n->level << " corner " << c;
      // A vertex has two storage places, its value and a copy, and a node needs pointers to both.
      EXPECT_NE(n->nextCornerValue(c), nullptr) << "level " << n->level << " corner " << c;
    }
  }
}

// Dividing by the step, the width of a finest cell in tree coordinates, gives cell indices, 0 to
// 15 per axis at depth 4. Two nodes on the same cell would collapse into one entry, so duplicates
// show only when the size of the node set is compared as well.
std::set<std::tuple<int, int, int>> cellSet(const NodeSet& nodes, int step) {
  std::set<std::tuple<int, int, int>> out;
  for (OctreeNode* n : nodes) out.insert({n->x / step, n->y / step, n->z / step});
  return out;
}

// A sphere of radius 5 cells in a grid of 16 cells per side, with the band cut off 3 cells above
// the centre, so that the cut leaves a rim. The band is built, but rim cells are not yet searched
// for.
struct HoledSphere {
  static constexpr int depth = 4;
  HoledSphere() : t(make(depth, sphereBand(depth, 5.0, 1.5, 3.0), sphereField(depth, 5.0))), band(t.get()) {
    band.buildNarrowBand();
  }
  // Must stay declared before band: members are initialised in this order and band takes its
  // pointer from t. On destruction the band also goes first, while the tree still exists.
  std::unique_ptr<Octree> t;
  NarrowBand band;
};

}  // namespace

TEST(BoundaryNodes, RimOfTheCutIsFoundAndIndexed) {
  HoledSphere g;
  LogCapture log;
  g.band.findBoundaryNodes(5, 5);
  ASSERT_GT(g.band.boundaryCount, 0);
  EXPECT_TRUE(log.contains(QString("Boundary nodes: %1").arg(g.band.boundaryCount)));
  EXPECT_EQ(static_cast<int>(g.band.boundaryNodes.size()), g.band.boundaryCount);
  const int s = finestStep(*g.t);
  int i = 0;
  // boundaryPositions follows the order in which bandNodes is walked, so this loop has to walk the
  // same set and advance i only on rim cells.
  for (OctreeNode* cell : g.band.bandNodes) {
    if (!cell->boundary) continue;
    EXPECT_TRUE(g.band.boundaryNodes.count(cell));
    // The rim lies just below the cut at z = 8 + 3 cells, near the sphere.
    EXPECT_GE(cell->z / s, 8 + 3 - 4) << "a rim cell far below the cut";
    Vector3D p;
    cell->getNormalisedPosition(p, *g.t);
    // Stops the test before the next line could read past the end of the positions.
    ASSERT_LT(i, g.band.boundaryCount);
    EXPECT_EQ(g.band.boundaryPositions[i++], p);
  }
  EXPECT_EQ(i, g.band.boundaryCount);
  g.band.boundaryIndex->setNofNeighbours(1);
  // The query point is itself in the index, so one neighbour must be found.
  g.band.boundaryIndex->setSourcePoint(g.band.boundaryPositions[0]);
  EXPECT_EQ(g.band.boundaryIndex->getNofFoundNeighbours(), 1);
}

TEST(BoundaryNodes, NoneWithoutAHoleOrAboveTheThresholds) {
  struct Case {
    const char* what;
    double capZ;
    int signChanges, invalid;
  };
  // A cut at 100 lies far outside the 16 cells, so the first band stays closed. In the second case
  // the hole is there, but a vertex has only 26 neighbours and the counts must exceed the
  // thresholds, which 26 can never do.
  const Case cases[] = {{"closed band", 100.0, 5, 5}, {"thresholds 26 and 26", 3.0, 26, 26}};
  for (const Case& c : cases) {
    auto t = make(4, sphereBand(4, 5.0, 1.5, c.capZ), sphereField(4, 5.0));
    NarrowBand band(t.get());
    band.buildNarrowBand();
    LogCapture log;
    band.findBoundaryNodes(c.signChanges, c.invalid);
    EXPECT_EQ(log.debugLines(), QStringList{"Boundary nodes: 0"}) << c.what;
    EXPECT_EQ(band.boundaryCount, 0) << c.what;
    EXPECT_TRUE(band.boundaryNodes.empty()) << c.what;
    for (OctreeNode* cell : band.bandNodes) EXPECT_EQ(cell->boundary, 0) << c.what;
    // The index is made even when it holds no points, and a query on it has to answer with 0
    // instead of failing.
    ASSERT_NE(band.boundaryIndex, nullptr) << c.what;
    band.boundaryIndex->setSourcePoint(Vector3D(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(band.boundaryIndex->getNofFoundNeighbours(), 0) << c.what;
  }
}

// The rim test recounted from the grid points: a vertex is known when a band
// cell has it; an unknown corner compares as a large positive value. Some
// band vertices inside the sphere are made unknown so that such corners
// occur, and the sphere's lattice points of distance exactly 0 give zeros.
TEST(BoundaryNodes, StrictThresholdsOverTheVertexNeighbourhood) {
  struct Thresholds {
    int signChanges, invalid;
  };
  const Thresholds cases[] = {{5, 5}, {1, 1}, {3, 9}, {9, 3}, {7, 7}, {2, 12}};
  for (const Thresholds& c : cases) {
    SCOPED_TRACE(::testing::Message() << "thresholds " << c.signChanges << ", " << c.invalid);
    HoledSphere g;
    const int s = finestStep(*g.t);
    for (OctreeNode* cell : g.band.bandNodes)
      for (int j = 0; j < 8; ++j) {
        const Point p = cornerPoint(cell, j);
        // Takes every third vertex of the plane z = 10 that lies inside the sphere. Cells share
        // vertices, so one may come up again; its value is then no longer negative and it is
        // passed over.
        if (p.z / s == 10 && *cell->cornerValue(j) < 0.0f && (p.x / s + p.y / s) % 3 == 0)
          *cell->cornerValue(j) = UndefinedValue;
      }
    std::map<std::tuple<int, int, int>, float> known;
    for (OctreeNode* cell : g.band.bandNodes)
      for (int j = 0; j < 8; ++j) {
        const Point p = cornerPoint(cell, j);
        // Vertices made unknown above are left out, so a lookup treats them like grid points that
        // no band cell touches.
        if (!isUndefined(*cell->cornerValue(j))) known[{p.x, p.y, p.z}] = *cell->cornerValue(j);
      }
    NodeSet expected;
    for (OctreeNode* cell : g.band.bandNodes)
      for (int j = 0; j < 8 && !expected.count(cell); ++j) {
        const Point p = cornerPoint(cell, j);
        // An unknown corner is not skipped: it keeps its large positive value and so counts a sign
        // change against each negative neighbour.
        const double c0 = *cell->cornerValue(j);
        int invalid = 0, signChanges = 0;
        for (int n = 0; n < 27; ++n) {
          // 13 = 1 + 3 + 9 is the vertex itself, offset 0 on all axes. The digits of n in base 3
          // give the offsets: n = 5 is x + 1, y + 0, z - 1.
          if (n == 13) continue;
          auto it = known.find({p.x + (n % 3 - 1) * s, p.y + ((n / 3) % 3 - 1) * s, p.z + (n / 9 - 1) * s});
          if (it == known.end())
            ++invalid;
          else if (c0 * it->second < 0.0)
            ++signChanges;
        }
        if (invalid > c.invalid && signChanges > c.signChanges) expected.insert(cell);
      }

    LogCapture log;
    g.band.findBoundaryNodes(c.signChanges, c.invalid);
    EXPECT_EQ(g.band.boundaryNodes, expected);
    EXPECT_EQ(g.band.boundaryCount, static_cast<int>(expected.size()));
    EXPECT_EQ(log.debugLines(), QStringList{QString("Boundary nodes: %1").arg(expected.size())});
    for (OctreeNode* cell : g.band.bandNodes) EXPECT_EQ(cell->boundary, expected.count(cell) ? 1 : 0);
  }
}

// One marked cell in an otherwise coarse tree (only its 7 siblings exist):
// expansion has to subdivide coarse leaves up to three levels above the
// finest one.
TEST(Expansion, LargestHoleOneGivesTheClippedBlock) {
  struct Case {
    int i, j, k;  // the boundary cell, in finest cells of a 16^3 grid
    size_t cells;
  };
  // The block is 3 cells wide per axis and is cut at the edge of the grid. For (1,1,0) x and y run
  // from 0 to 2 and z from 0 to 1, which gives 3 * 3 * 2 = 18 cells.
  const Case cases[] = {{7, 7, 7, 27}, {1, 1, 0, 18}, {15, 7, 0, 12}, {0, 15, 15, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cell " << c.i << "," << c.j << "," << c.k);
    // The field gives each original vertex a defined value, so vertices added later can be told
    // apart by being undefined.
    auto t = make(4, overlaps(4, {c.i, c.j, c.k}, {c.i + 1, c.j + 1, c.k + 1}), [](Point p) { return p.x * 1e-4f; });
    NarrowBand band(t.get());
    band.buildNarrowBand();
    const NodeSet original = band.bandNodes;
    ASSERT_EQ(original.size(), 8u);
    OctreeNode* b = finestAt(*t, c.i, c.j, c.k);
    ASSERT_NE(b, nullptr);
    // Marked by hand in place of a search for rim cells; the flag on the cell and the entry in
    // boundaryNodes belong together.
    b->boundary = 1;
    // All corners of this cell have values, so expand has to set the flag back to 1, as checked
    // below.
    b->complete = 0;
    band.boundaryNodes.insert(b);
    // Kept to show that the cell still uses the same storage afterwards, not just an equal value.
    float* const bCorner = b->cornerValue(0);

    band.expand(1);
    EXPECT_EQ(band.expansionWidth, 1);
    const int s = finestStep(*t);
    std::set<std::tuple<int, int, int>> expected;
    for (int z = c.k - 1; z <= c.k + 1; ++z)
      for (int y = c.j - 1; y <= c.j + 1; ++y)
        for (int x = c.i - 1; x <= c.i + 1; ++x)
          if (x >= 0 && y >= 0 && z >= 0 && x < 16 && y < 16 && z < 16) expected.insert({x, y, z});
    EXPECT_EQ(cellSet(band.expansionNodes, s), expected);
    // Catches a cell that was made twice, which the comparison of index sets would hide.
    EXPECT_EQ(band.expansionNodes.size(), c.cells);
    NodeSet grown = original;
    grown.insert(band.expansionNodes.begin(), band.expansionNodes.end());
    // Subdividing a coarse leaf also makes siblings outside the block; these must not join the
    // band.
    EXPECT_EQ(band.bandNodes, grown);
    for (OctreeNode* n : band.expansionNodes) {
      EXPECT_EQ(n->level, t->rootLevel - t->depth);
      EXPECT_EQ(n->state, FinestLeaf);
      EXPECT_EQ(n->boundary, 1);
      // Cells added by the expansion are members of bandNodes but do not carry the flag yet;
      // clearing the boundary nodes sets it.
      EXPECT_EQ(n->inBand, original.count(n) ? 1 : 0);
      // Searching from the root leads to this very node, so no second node lies at the same place.
      EXPECT_EQ(finestAt(*t, n->x / s, n->y / s, n->z / s), n);
    }
    EXPECT_EQ(b->complete, 1);
    EXPECT_EQ(b->cornerValue(0), bCorner) << "the band cell keeps its vertices";
    expectConsistentTree(*t);

    // The block's cells share their vertices with each other; the vertices
    // that no original cell has are undefined.
    const int32_t px = b->x & ~(2 * s - 1), py = b->y & ~(2 * s - 1), pz = b->z & ~(2 * s - 1);
    for (OctreeNode* n : band.expansionNodes) {
      // The array belongs to the caller and is deleted below; its entries can be null.
      OctreeNode** nb = n->getSameLevelNeighbours(*t);
      for (int g = 0; g < 8; ++g)
        for (int p = 0; p < 7; ++p) {
          OctreeNode* m = nb[CornerSharingNeighbours[g][p]];
          if (!m || !band.expansionNodes.count(m)) continue;
          // Compares the pointers: a shared vertex is one storage place, not two equal values.
          EXPECT_EQ(n->cornerValue(g), m->cornerValue(CornerSharingCorners[g][p]));
        }
      delete[] nb;
      for (int g = 0; g < 8; ++g) {
        const Point p = cornerPoint(n, g);
        // Both ends belong to the group, since 2 cells per axis have 3 vertices per axis.
        const bool fromOriginal = p.x >= px && p.x <= px + 2 * s && p.y >= py && p.y <= py + 2 * s && p.z >= pz &&
                              p.z <= pz + 2 * s;
        EXPECT_EQ(isUndefined(*n->cornerValue(g)), !fromOriginal) << "corner " << g;
      }
    }
  }
}

// "Largest Hole" n reaches (n + 1) / 2 cells to each side of the rim cell.
TEST(Expansion, BlockReachFollowsLargestHole) {
  struct Case {
    int largestHole, reach;
    int i, j, k;
  };
  // The division drops the remainder, so 3 and 4 both reach 2 cells. Near an edge the block is
  // cut: with reach 2 around (1,14,7), x runs from 0 to 3 and y from 12 to 15.
  const Case cases[] = {{2, 1, 7, 7, 7}, {3, 2, 7, 7, 7}, {4, 2, 1, 14, 7}, {10, 5, 7, 7, 7}, {10, 5, 2, 13, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "largest hole " << c.largestHole << " at " << c.i << "," << c.j << "," << c.k);
    auto t = make(4, overlaps(4, {c.i, c.j, c.k}, {c.i + 1, c.j + 1, c.k + 1}), [](Point p) { return p.y * 1e-4f; });
    NarrowBand band(t.get());
    band.buildNarrowBand();
    OctreeNode* b = finestAt(*t, c.i, c.j, c.k);
    ASSERT_NE(b, nullptr);
    b->boundary = 1;
    band.boundaryNodes.insert(b);
    band.expand(c.largestHole);
    std::set<std::tuple<int, int, int>> expected;
    for (int z = c.k - c.reach; z <= c.k + c.reach; ++z)
      for (int y = c.j - c.reach; y <= c.j + c.reach; ++y)
        for (int x = c.i - c.reach; x <= c.i + c.reach; ++x)
          if (x >= 0 && y >= 0 && z >= 0 && x < 16 && y < 16 && z < 16) expected.insert({x, y, z});
    EXPECT_EQ(cellSet(band.expansionNodes, finestStep(*t)), expected);
    expectConsistentTree(*t);
  }
}

// A fully refined grid but for one coarse cell, whose only vertex that no
// cell has yet is its centre: the first child makes it and is incomplete,
// its siblings borrow it from there.
TEST(Expansion, OnlyTheChildThatMakesANewVertexIsIncomplete) {
  // At depth 3 a finest cell is 1 << 12 wide in tree coordinates, so this is the position of index
  // 2. The node one level above the finest there covers the indices 2 and 3 on each axis.
  const int32_t coarse = 2 << (15 - 3);
  const Want allButOne = [&](const OctreeNode* n) {
    return !(n->x == coarse && n->y == coarse && n->z == coarse && n->level == 13);
  };
  auto t = make(3, allButOne, [](Point p) { return p.z * 1e-4f; });
  NarrowBand band(t.get());
  band.buildNarrowBand();
  // The grid has 8 * 8 * 8 cells, less the eight that the coarse node stands for.
  ASSERT_EQ(band.bandNodes.size(), 512u - 8u);
  // Neighbour of the coarse cell in x. Its block covers x from 0 to 2 and y and z from 1 to 3, so
  // it takes in just half of the coarse cell.
  OctreeNode* b = finestAt(*t, 1, 2, 2);
  ASSERT_NE(b, nullptr);
  b->boundary = 1;
  band.boundaryNodes.insert(b);
  const size_t corners = t->cornerCount();
  band.expand(1);
  EXPECT_EQ(t->cornerCount(), corners + 2) << "one new vertex, value and copy";

  OctreeNode* cell = finestAt(*t, 2, 2, 2);
  ASSERT_NE(cell, nullptr);
  OctreeNode* parent = cell->parent();
  ASSERT_EQ(parent->state, Interior);
  // The centre of the parent is corner 7 of child 0 and in general corner 7 - i of child i, such
  // as corner 6 of child 1.
  float* const centre = parent->children[0]->cornerValue(7);
  EXPECT_TRUE(isUndefined(*centre));
  for (int i = 0; i < 8; ++i) {
    const OctreeNode* child = parent->children[i];
    EXPECT_EQ(child->state, FinestLeaf) << "child " << i;
    // Child 0 comes first and has to make the vertex; by the time of the others it exists,
    // although its value is still undefined.
    EXPECT_EQ(child->complete, i == 0 ? 0 : 1) << "child " << i;
    EXPECT_EQ(child->cornerValue(7 - i), centre) << "child " << i;
    // Bit 0 of the child number is x. Odd children lie at x = 3, outside the block, so they exist
    // in the tree without belonging to the expansion.
    EXPECT_EQ(band.expansionNodes.count(const_cast<OctreeNode*>(child)), (i & 1) ? 0u : 1u) << "child " << i;
  }
}

TEST(Expansion, TwiceMakesNoSecondCellAndTheGridStillSavesAndLoads) {
  HoledSphere g;
  g.band.findBoundaryNodes(5, 5);
  ASSERT_GT(g.band.boundaryCount, 0);
  g.band.expand(4);
  const size_t nodes = allNodes(*g.t).size(), corners = g.t->cornerCount();
  const NodeSet first = g.band.expansionNodes, band = g.band.bandNodes;
  EXPECT_GT(band.size(), first.size());
  // The cells added by the first call are marked as boundary too. Had the second call started from
  // them, the block would grow further; the sets stay equal because both calls start from the same
  // rim cells.
  g.band.expand(4);
  EXPECT_EQ(allNodes(*g.t).size(), nodes);
  EXPECT_EQ(g.t->cornerCount(), corners);
  EXPECT_EQ(g.band.expansionNodes, first);
  EXPECT_EQ(g.band.bandNodes, band);
  expectConsistentTree(*g.t);

  GridFile writer;
  writer.octree = g.t.get();
  const std::vector<uint8_t> bytes = writer.encode();
  // An empty result means that encoding failed, with the reason in errorText; reading reports
  // failure the same way with a null pointer.
  ASSERT_FALSE(bytes.empty()) << writer.errorText.toStdString();
  GridFile reader;
  auto loaded = reader.readGrid(bytes.data(), bytes.size());
  ASSERT_NE(loaded, nullptr) << reader.errorText.toStdString();
  EXPECT_EQ(allNodes(*loaded).size(), nodes);
}

TEST(Expansion, ClearAfterExpandKeepsTheAddedCellsInTheBand) {
  Voxmend_DialogImpl dialog;
  HoledSphere* g = new HoledSphere;
  // Hands the tree over to the dialog, so that deleting g further down destroys the fixture's band
  // but not the tree. The dialog then gets a band of its own over the same tree.
  seam(dialog).octree = g->t.release();
  seam(dialog).narrowBand = new NarrowBand(seam(dialog).octree);
  seam(dialog).narrowBand->buildNarrowBand();
  delete g;
  NarrowBand& band = *seam(dialog).narrowBand;
  const size_t before = band.bandNodes.size();

  // Each slot re-renders the slice: a new picture replaces the last one.
  auto rendersAgain = [&](QPushButton* button) {
    // Only the address is kept for the comparison; the old picture is not read after the click.
    const QPixmap* before = seam(dialog).slicePixmap;
    button->click();
    return seam(dialog).slicePixmap != nullptr && seam(dialog).slicePixmap != before;
  };
  LogCapture log;
  EXPECT_TRUE(rendersAgain(dialog.FindBoundariesPushButton));
  dialog.LargestHoleSpinBox->setValue(3);
  EXPECT_TRUE(rendersAgain(dialog.ExpandOcTreePushButton));
  const QStringList lines = log.debugLines();
  // Five lines come from the search, namely a blank, the heading, the count, a blank and the time.
  // Four come from the expansion: a blank, the heading, a blank and the time.
  ASSERT_EQ(lines.size(), 9) << lines.join("|").toStdString();
  EXPECT_EQ(lines.mid(0, 3), (QStringList{"", "Find boundary nodes", QString("Boundary nodes: %1").arg(band.boundaryCount)}));
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(lines[4].startsWith("Time for boundary detection elapsed: "));
  EXPECT_EQ(lines.mid(5, 3), (QStringList{"", "Expand OcTree", ""}));
  EXPECT_TRUE(lines[8].startsWith("Time for Octree expanding elapsed: "));
  EXPECT_EQ(band.expansionWidth, 3);
  ASSERT_FALSE(band.expansionNodes.empty());
  // A copy taken before clearing, because the band has to keep the cells the expansion added.
  const NodeSet grown = band.bandNodes;
  EXPECT_GT(grown.size(), before);

  log.clear();
  EXPECT_TRUE(rendersAgain(dialog.ClearBoundaryNodesPushButton));
  EXPECT_TRUE(log.allLines().isEmpty());
  EXPECT_TRUE(band.boundaryNodes.empty());
  EXPECT_TRUE(band.expansionNodes.empty());
  EXPECT_EQ(band.bandNodes, grown);
  for (OctreeNode* n : band.bandNodes) {
    EXPECT_EQ(n->boundary, 0);
    // Holds for the added cells as well, whose flag was still 0 after expanding: clearing turns
    // them into ordinary band cells.
    EXPECT_EQ(n->inBand, 1);
  }
  EXPECT_GT(band.boundaryCount, 0) << "the index stays for later blending";
}

TEST(Expansion, SlotsWithoutAGridOnlyShowTheCursor) {
  Voxmend_DialogImpl dialog;
  // With no grid set, each slot has to return before its first log line and before it touches the
  // tree.
  LogCapture log;
  dialog.FindBoundariesPushButton->click();
  dialog.ExpandOcTreePushButton->click();
  dialog.ClearBoundaryNodesPushButton->click();
  EXPECT_TRUE(log.allLines().isEmpty());
}

TEST(Expansion, WithoutRimCellsOnlyRecordsTheWidth) {
  HoledSphere g;
  const size_t nodes = allNodes(*g.t).size(), band = g.band.bandNodes.size();
  // findBoundaryNodes was not called, so there is no rim cell to start from and the tree must stay
  // as it is.
  g.band.expand(7);
  EXPECT_EQ(g.band.expansionWidth, 7);
  EXPECT_TRUE(g.band.expansionNodes.empty());
  EXPECT_EQ(allNodes(*g.t).size(), nodes);
  EXPECT_EQ(g.band.bandNodes.size(), band);
  // Must cope with an empty expansion set and leave the number of nodes unchanged.
  g.band.fillHoles(3, true, 0.5f);  // nothing to fill, no index yet
  EXPECT_EQ(allNodes(*g.t).size(), nodes);
}
