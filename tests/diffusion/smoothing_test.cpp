// Volumetric smoothing of the band, and its slot.

#include "dialog/Voxmend_DialogImpl.h"
#include "diffusion/filterweights.h"
#include "gridfixture.h"
#include "tests/common/dialogseam.h"
#include "tests/common/testsupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <map>

using namespace gridfixture;

namespace {

float bumpy(Point p) {
  const uint32_t h = uint32_t(p.x) * 73856093u ^ uint32_t(p.y) * 19349663u ^ uint32_t(p.z) * 83492791u;
  return float(h % 1000) / 100.0f - 5.0f;
}

// Every vertex of the band, by its grid point.
std::map<std::tuple<int, int, int>, float*> vertices(NarrowBand& band) {
  std::map<std::tuple<int, int, int>, float*> out;
  for (OctreeNode* cell : band.bandNodes)
    for (int c = 0; c < 8; ++c) {
      const Point p = cornerPoint(cell, c);
      out[{p.x, p.y, p.z}] = cell->cornerValue(c);
    }
  return out;
}

// The filter over a dense array of grid points: the oracle for a fully
// refined cube, where the vertices are exactly the points 0..n per axis.
float denseFilter(const std::map<std::tuple<int, int, int>, float>& before, Point p, int s, const int* w) {
  double sum = 0, total = 0;
  for (int n = 0; n < 27; ++n) {
    auto it = before.find({p.x + (n % 3 - 1) * s, p.y + ((n / 3) % 3 - 1) * s, p.z + (n / 9 - 1) * s});
    if (it == before.end() || w[n] == 0) continue;
    sum += double(it->second) * w[n];
    total += w[n];
  }
  return float(sum / total);
}

struct SmoothingDialog : ::testing::Test {
  void SetUp() override {
    auto t = make(2, [](const OctreeNode*) { return true; }, bumpy);
    seam(dialog).octree = t.release();
    seam(dialog).narrowBand = new NarrowBand(seam(dialog).octree);
    seam(dialog).narrowBand->buildNarrowBand();
  }
  std::map<std::tuple<int, int, int>, float> values() {
    std::map<std::tuple<int, int, int>, float> out;
    for (auto& [key, ptr] : vertices(*seam(dialog).narrowBand)) out[key] = *ptr;
    return out;
  }
  Voxmend_DialogImpl dialog;
};

}  // namespace

TEST_F(SmoothingDialog, InfluenceOneGivesTheFilteredValues) {
  emit dialog.FilterComboBox->textActivated("Gaussian II");
  const auto before = values();
  LogCapture log;
  const QPixmap* picture = seam(dialog).slicePixmap;
  dialog.Smoothing_PushButton->click();
  EXPECT_NE(seam(dialog).slicePixmap, picture) << "the slice is rendered again";
  const QStringList lines = log.debugLines();
  ASSERT_EQ(lines.size(), 4) << lines.join("|").toStdString();
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Smoothing ...");
  EXPECT_TRUE(lines[2].startsWith("Time for volumetric smoothing elapsed: ") && lines[2].endsWith(" ms"));
  EXPECT_EQ(lines[3], "");

  const int s = finestStep(*seam(dialog).octree);
  const auto after = values();
  ASSERT_EQ(after.size(), 125u);
  for (auto& [key, v] : after) {
    const Point p{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
    EXPECT_NEAR(v, denseFilter(before, p, s, FilterPresets[3].weights), 1e-5f)
        << "vertex " << p.x / s << "," << p.y / s << "," << p.z / s;
  }
  for (OctreeNode* cell : seam(dialog).narrowBand->bandNodes) EXPECT_EQ(cell->complete, 1);

  // Iterations build on one another: two of them filter twice.
  std::map<std::tuple<int, int, int>, float> once, twice;
  for (auto& [key, v] : after) {
    const Point p{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
    once[key] = denseFilter(after, p, s, FilterPresets[3].weights);
  }
  for (auto& [key, v] : once) {
    const Point p{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
    twice[key] = denseFilter(once, p, s, FilterPresets[3].weights);
  }
  dialog.SmoothingNumberOfIterationsSpinBox->setValue(2);
  dialog.Smoothing_PushButton->click();
  for (auto& [key, v] : values()) EXPECT_NEAR(v, twice.at(key), 1e-5f);
}

// A vertex of m band cells is blended once per cell: c + (1 - q)^m (v - c).
TEST_F(SmoothingDialog, PartialInfluenceBlendsOncePerCellAndCorner) {
  dialog.SmoothingInfluenceLineEdit->setText("0.5");
  dialog.SmoothingNumberOfIterationsSpinBox->setValue(1);
  const auto before = values();
  dialog.Smoothing_PushButton->click();
  const int s = finestStep(*seam(dialog).octree);
  const int n = 4;  // cells per edge
  const auto after = values();
  for (auto& [key, v] : after) {
    const Point p{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
    int m = 1;
    for (int a : {p.x / s, p.y / s, p.z / s}) m *= (a == 0 || a == n) ? 1 : 2;
    const float c = denseFilter(before, p, s, FilterPresets[0].weights);
    const float v0 = before.at(key);
    EXPECT_NEAR(v, c + std::pow(0.5f, float(m)) * (v0 - c), 1e-4f) << "vertex shared by " << m << " cells";
  }
}

TEST_F(SmoothingDialog, InvalidInfluenceIsResetAndNothingIsSmoothed) {
  for (const char* text : {"0", "1.5", "-0.2", "abc", "", "nan"}) {
    dialog.SmoothingInfluenceLineEdit->setText(text);
    dialog.Filter0_LineEdit->setText("5");
    const auto before = values();
    LogCapture log;
    dialog.Smoothing_PushButton->click();
    EXPECT_EQ(dialog.SmoothingInfluenceLineEdit->text(), "1.0") << '"' << text << '"';
    EXPECT_EQ(values(), before) << '"' << text << '"';
    EXPECT_TRUE(log.debugLines().isEmpty()) << '"' << text << '"';
    EXPECT_EQ(seam(dialog).octree->filterWeights[0], 5) << "weights are read before the check";
  }
}

TEST_F(SmoothingDialog, ZeroWeightsBlendInWhatTheCopiesHold) {
  for (QLineEdit* e : dialog.FilterLineEdits) e->setText("0");
  dialog.SmoothingNumberOfIterationsSpinBox->setValue(3);
  const auto before = values();
  dialog.Smoothing_PushButton->click();
  EXPECT_EQ(values(), before);

  // Copies that differ from the values are blended in although nothing was filtered.
  OctreeNode* cell = *seam(dialog).narrowBand->bandNodes.begin();
  *cell->nextCornerValue(0) = 42.0f;
  dialog.SmoothingNumberOfIterationsSpinBox->setValue(1);
  dialog.Smoothing_PushButton->click();
  EXPECT_EQ(*cell->cornerValue(0), 42.0f);
}

TEST(Smoothing, NoGridOrNoBandDoesNothing) {
  Voxmend_DialogImpl dialog;
  LogCapture log;
  dialog.SmoothingInfluenceLineEdit->setText("7");
  dialog.Smoothing_PushButton->click();
  EXPECT_TRUE(log.allLines().isEmpty());
  EXPECT_EQ(dialog.SmoothingInfluenceLineEdit->text(), "7");
}

// Undefined vertices of added cells pick up the filtered values of their
// defined neighbours and the cells count as complete once all 8 have one.
TEST(Smoothing, UndefinedVerticesTakeTheFilteredValue) {
  auto t = make(3, [](const OctreeNode*) { return true; }, [](Point p) { return float(p.x) / 4096.0f; });
  NarrowBand band(t.get());
  band.buildNarrowBand();
  for (int n = 0; n < 27; ++n) t->filterWeights[n] = 1;
  // Make the points x = 5 undefined (copies too, as expansion leaves them).
  const int s = finestStep(*t);
  for (OctreeNode* cell : band.bandNodes)
    for (int c = 0; c < 8; ++c)
      if (cornerPoint(cell, c).x == 5 * s) *cell->cornerValue(c) = *cell->nextCornerValue(c) = UndefinedValue;
  band.smooth(1, 0.25f);
  for (OctreeNode* cell : band.bandNodes) {
    EXPECT_EQ(cell->complete, 1);
    for (int c = 0; c < 8; ++c) {
      const Point p = cornerPoint(cell, c);
      if (p.x != 5 * s) continue;
      // Linear in x and symmetric taps at x = 4 and 6: the mean is exactly 5 cells' worth.
      EXPECT_NEAR(*cell->cornerValue(c), 5.0f * s / 4096.0f, 1e-5f);
    }
  }

  // With no weight left nothing is filtered: a vertex that stays undefined
  // leaves every cell around it incomplete, and only those.
  for (int n = 0; n < 27; ++n) t->filterWeights[n] = 0;
  OctreeNode* hole = finestAt(*t, 3, 3, 3);
  ASSERT_NE(hole, nullptr);
  *hole->cornerValue(7) = *hole->nextCornerValue(7) = UndefinedValue;
  const Point v = cornerPoint(hole, 7);
  band.smooth(1, 0.25f);
  int incomplete = 0;
  for (OctreeNode* cell : band.bandNodes) {
    bool hasIt = false;
    for (int c = 0; c < 8; ++c) {
      const Point p = cornerPoint(cell, c);
      hasIt = hasIt || (p.x == v.x && p.y == v.y && p.z == v.z);
    }
    EXPECT_EQ(cell->complete, hasIt ? 0 : 1);
    incomplete += !cell->complete;
  }
  EXPECT_EQ(incomplete, 8);
}
