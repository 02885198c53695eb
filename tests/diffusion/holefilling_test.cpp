// Hole filling over the expansion cells, with and without blending.

#include "dialog/Voxmend_DialogImpl.h"
#include "diffusion/filterweights.h"
#include "gridfixture.h"
#include "tests/common/dialogseam.h"
#include "tests/common/testsupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

using namespace gridfixture;

namespace {

struct Vertex {
  float before;
  bool hasFiltered = false;
  float filtered = 0.0f;
  std::vector<OctreeNode*> cells;  // the expansion cells that have it
};

// The filtered value of every expansion vertex from the current field, and
// which expansion cells share it.
std::map<float*, Vertex> expansionVertices(NarrowBand& band) {
  std::map<float*, Vertex> out;
  CellDescriptor* probe = band.octree->descriptorPool->pop();
  for (OctreeNode* cell : band.expansionNodes) {
    const VertexBlock block = band.gatherVertexBlock(cell, *probe);
    for (int j = 0; j < 8; ++j) {
      Vertex& v = out.try_emplace(cell->cornerValue(j), Vertex{*cell->cornerValue(j), false, 0.0f, {}}).first->second;
      v.cells.push_back(cell);
      float f;
      if (band.filterVertex(block, j, f)) {
        EXPECT_TRUE(!v.hasFiltered || v.filtered == f) << "cells disagree about a shared vertex";
        v.hasFiltered = true;
        v.filtered = f;
      }
    }
  }
  band.octree->descriptorPool->push(probe);
  return out;
}

// A dialog holding the sphere band with its top cut off, rims found and the
// octree expanded by `largestHole`.
struct FillDialog : ::testing::Test {
  void prepare(int largestHole) {
    auto t = make(4, sphereBand(4, 5.0, 1.5, 3.0), sphereField(4, 5.0));
    seam(dialog).octree = t.release();
    seam(dialog).narrowBand = new NarrowBand(seam(dialog).octree);
    seam(dialog).narrowBand->buildNarrowBand();
    dialog.FindBoundariesPushButton->click();
    ASSERT_GT(band().boundaryCount, 0);
    dialog.LargestHoleSpinBox->setValue(largestHole);
    dialog.ExpandOcTreePushButton->click();
    ASSERT_FALSE(band().expansionNodes.empty());
  }
  NarrowBand& band() { return *seam(dialog).narrowBand; }
  Voxmend_DialogImpl dialog;
};

}  // namespace

TEST_F(FillDialog, WithoutBlendingOneIterationCarriesValuesOneVertexIn) {
  prepare(6);
  dialog.BlendingCheckBox->setChecked(false);
  dialog.NumberOfIterationsSpinBox->setValue(1);
  for (OctreeNode* n : band().expansionNodes) n->complete = 0;
  dialog.readFilterWeights(*seam(dialog).octree);
  const auto vertices = expansionVertices(band());
  LogCapture log;
  const QPixmap* picture = seam(dialog).slicePixmap;
  dialog.FillHolesPushButton->click();
  EXPECT_NE(seam(dialog).slicePixmap, picture) << "the slice is rendered again";
  const QStringList lines = log.debugLines();
  ASSERT_EQ(lines.size(), 4) << lines.join("|").toStdString();
  EXPECT_EQ(lines.mid(0, 3), (QStringList{"", "Hole Filling ...", ""}));
  EXPECT_TRUE(lines[3].startsWith("Time for hole filling elapsed: ") && lines[3].endsWith(" ms"));

  int filled = 0, deep = 0;
  for (const auto& [ptr, v] : vertices) {
    if (v.hasFiltered) {
      EXPECT_EQ(*ptr, v.filtered);
      filled += isUndefined(v.before);
    } else {
      EXPECT_EQ(*ptr, v.before);
      deep += isUndefined(*ptr);
    }
  }
  EXPECT_GT(filled, 0) << "some undefined vertices next to known ones get a value";
  EXPECT_GT(deep, 0) << "vertices deep in the hole stay undefined after one iteration";
  for (OctreeNode* n : band().expansionNodes) EXPECT_EQ(n->complete, 1);
}

// After a wide expansion, a narrow one keeps the cells but shrinks the
// blending radius to one cell: only the rim cells themselves stay within it.
TEST_F(FillDialog, BlendingKeepsBandValuesAwayFromTheRim) {
  for (float c : {1.0f, 0.25f}) {
    SCOPED_TRACE(c);
    prepare(6);
    dialog.LargestHoleSpinBox->setValue(1);
    dialog.ExpandOcTreePushButton->click();
    ASSERT_EQ(band().expansionWidth, 1);
    dialog.BlendingCheckBox->setChecked(true);
    dialog.BlendingLineEdit->setText(QString::number(c));
    dialog.NumberOfIterationsSpinBox->setValue(1);
    dialog.readFilterWeights(*seam(dialog).octree);
    const auto vertices = expansionVertices(band());
    std::map<OctreeNode*, double> weight;
    for (OctreeNode* n : band().expansionNodes) weight[n] = band().blendWeight(n);
    dialog.FillHolesPushButton->click();

    int far = 0, fresh = 0, rim = 0;
    for (const auto& [ptr, v] : vertices) {
      if (!v.hasFiltered || isUndefined(v.before)) continue;
      int nRim = 0, nNew = 0;
      for (OctreeNode* n : v.cells) {
        if (!n->inBand) ++nNew;
        else if (weight[n] == 0.0) continue;
        else {
          EXPECT_EQ(weight[n], 1.0) << "rim cells lie at distance 0";
          ++nRim;
        }
      }
      // Band cells out of the radius leave the vertex alone, rim cells blend
      // it once each, and a new cell anywhere in the pass sets it outright
      // (a later rim blend of the filtered value keeps it).
      if (nNew > 0) {
        EXPECT_EQ(*ptr, v.filtered);
        ++fresh;
      } else if (nRim == 0) {
        EXPECT_EQ(*ptr, v.before) << "a band vertex beyond the blending radius";
        ++far;
      } else {
        EXPECT_NEAR(*ptr, v.filtered + std::pow(1.0f - c, float(nRim)) * (v.before - v.filtered), 1e-5f);
        ++rim;
      }
    }
    EXPECT_GT(far, 0);
    EXPECT_GT(rim, 0);
    EXPECT_GT(fresh, 0);
    dialog.releaseGrid();
  }
}

// A band cell near the rim whose vertex has no value yet (cells added by an
// earlier expansion count as band cells after a clear) takes the filtered
// value outright: there is nothing to blend it with.
TEST_F(FillDialog, BlendingGivesAnUndefinedBandVertexTheFilteredValue) {
  prepare(4);
  std::vector<float*> cleared;
  for (OctreeNode* n : band().expansionNodes) {
    if (!n->inBand || band().blendWeight(n) == 0.0) continue;
    for (float* p : n->cornerValues()) {
      bool onlyBandCells = true;
      for (OctreeNode* m : band().expansionNodes)
        for (float* q : m->cornerValues()) onlyBandCells = onlyBandCells && (q != p || m->inBand);
      if (onlyBandCells && !isUndefined(*p)) {
        *p = UndefinedValue;
        cleared.push_back(p);
      }
    }
    if (cleared.size() >= 3) break;
  }
  ASSERT_FALSE(cleared.empty());
  dialog.BlendingCheckBox->setChecked(true);
  dialog.BlendingLineEdit->setText("0.5");
  dialog.NumberOfIterationsSpinBox->setValue(1);
  dialog.readFilterWeights(*seam(dialog).octree);
  const auto vertices = expansionVertices(band());
  dialog.FillHolesPushButton->click();
  for (float* p : cleared) {
    const Vertex& v = vertices.at(p);
    ASSERT_TRUE(v.hasFiltered);
    EXPECT_FLOAT_EQ(*p, v.filtered);
  }
}

// The last detection found nothing, yet the expansion cells remain: blending
// then has no rim to measure from and leaves the band's values alone.
TEST_F(FillDialog, BlendingWithAnEmptyBoundaryIndexKeepsBandValues) {
  prepare(4);
  dialog.SignChangeSpinBox->setValue(26);
  dialog.InvalidVoxelsSpinBox->setValue(26);
  dialog.FindBoundariesPushButton->click();
  ASSERT_EQ(band().boundaryCount, 0);
  for (OctreeNode* n : band().expansionNodes) EXPECT_EQ(band().blendWeight(n), 0.0);

  dialog.BlendingCheckBox->setChecked(true);
  dialog.BlendingLineEdit->setText("1");
  dialog.NumberOfIterationsSpinBox->setValue(2);
  std::map<float*, float> bandValues;
  for (OctreeNode* n : band().expansionNodes)
    if (n->inBand)
      for (float* p : n->cornerValues()) bandValues[p] = *p;
  // Vertices that new cells share take the diffused values; only those of
  // band cells alone must stay.
  for (OctreeNode* n : band().expansionNodes)
    if (!n->inBand)
      for (float* p : n->cornerValues()) bandValues.erase(p);
  ASSERT_FALSE(bandValues.empty());
  dialog.FillHolesPushButton->click();
  for (const auto& [p, v] : bandValues) EXPECT_EQ(*p, v);
}

TEST_F(FillDialog, InvalidBlendingConstantFillsNothing) {
  prepare(2);
  for (const char* text : {"0", "2", "-0.5", "abc", "", "nan"}) {
    SCOPED_TRACE(text);
    dialog.BlendingLineEdit->setText(text);
    for (OctreeNode* n : band().expansionNodes) n->complete = 0;
    const auto vertices = expansionVertices(band());
    LogCapture log;
    dialog.FillHolesPushButton->click();
    EXPECT_EQ(dialog.BlendingLineEdit->text(), "1.0");
    EXPECT_EQ(log.debugLines(), (QStringList{"", "Hole Filling ..."}));
    for (const auto& [p, v] : vertices) EXPECT_EQ(*p, v.before);
    for (OctreeNode* n : band().expansionNodes) EXPECT_EQ(n->complete, 0);
  }
}

TEST(BlendWeight, FallsFromOneAtTheRimToZeroAtTheExpansionWidth) {
  auto t = make(4, [](const OctreeNode*) { return true; }, [](Point) { return 1.0f; });
  NarrowBand band(t.get());
  band.buildNarrowBand();
  EXPECT_EQ(band.blendWeight(finestAt(*t, 0, 0, 0)), 0.0) << "before any detection";
  finestAt(*t, 2, 3, 4)->boundary = 1;
  band.boundaryCount = 1;
  band.buildBoundaryIndex();
  band.expansionWidth = 10;
  struct Case {
    int dx;
    double weight;
  };
  // (1 - 0.1 (d/w)^2)^2 inside the width, 0 from it on.
  const Case cases[] = {{0, 1.0}, {5, 0.950625}, {9, 0.844561}, {10, 0.0}, {11, 0.0}};
  for (const Case& c : cases) EXPECT_NEAR(band.blendWeight(finestAt(*t, 2 + c.dx, 3, 4)), c.weight, 1e-6) << c.dx;
}

TEST(FillHoles, NoGridDoesNothing) {
  Voxmend_DialogImpl dialog;
  dialog.BlendingLineEdit->setText("5");
  LogCapture log;
  dialog.FillHolesPushButton->click();
  EXPECT_TRUE(log.allLines().isEmpty());
  EXPECT_EQ(dialog.BlendingLineEdit->text(), "5");
}

// Several iterations in one run find each cell's block neighbours once; the
// result must be that of the same number of single-iteration runs.
TEST(FillHoles, OneRunOfThreeIterationsEqualsThreeRunsOfOne) {
  std::map<std::tuple<int, int, int, int>, float> results[2];
  for (int variant = 0; variant < 2; ++variant) {
    auto t = make(4, sphereBand(4, 5.0, 1.5, 3.0), sphereField(4, 5.0));
    NarrowBand band(t.get());
    band.buildNarrowBand();
    for (int n = 0; n < 27; ++n) t->filterWeights[n] = FilterPresets[3].weights[n];
    band.findBoundaryNodes(5, 5);
    band.expand(6);
    if (variant == 0)
      band.fillHoles(3, false, 1.0f);
    else
      for (int i = 0; i < 3; ++i) band.fillHoles(1, false, 1.0f);
    for (OctreeNode* n : band.expansionNodes)
      for (int c = 0; c < 8; ++c) results[variant][{n->x, n->y, n->z, c}] = *n->cornerValue(c);
  }
  ASSERT_FALSE(results[0].empty());
  EXPECT_EQ(results[0], results[1]);
}
