// The filter cells and presets of the dialog, the vertex block and the
// 3x3x3 filter.

#include "dialog/Voxmend_DialogImpl.h"
#include "diffusion/filterweights.h"
#include "gridfixture.h"
#include "tests/common/fieldprobe.h"

#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cmath>

using namespace gridfixture;

namespace {

QStringList cellTexts(const Voxmend_DialogImpl& d) {
  QStringList out;
  for (QLineEdit* e : d.FilterLineEdits) out << e->text();
  return out;
}

QStringList texts(std::initializer_list<int> weights) {
  QStringList out;
  for (int w : weights) out << QString::number(w);
  return out;
}

// The block exactly as the steps describe it: every vertex that the 3x3x3
// cells do not supply is looked up by point location in all 8 directions.
VertexBlock referenceBlock(Octree& t, OctreeNode* cell) {
  CellDescriptor d;
  return fieldprobe::plainVertexBlock(t, cell, d);
}

float codeValue(Point p) { return 0.001f * p.x - 0.0007f * p.y + 0.0003f * p.z + 0.5f; }

}  // namespace

TEST(FilterPresets, SelectorWritesThePresetTexts) {
  struct Case {
    const char* name;
    QStringList expected;
  };
  const Case cases[] = {
      {"7-part plus", texts({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"Gaussian I", texts({1, 2, 1, 2, 4, 2, 1, 2, 1, 2, 4, 2, 4, 8, 4, 2, 4, 2, 1, 2, 1, 2, 4, 2, 1, 2, 1})},
      {"Gaussian II", texts({1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 2, 1, 2, 4, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1})},
      {"3x3x3 box", texts({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
  };
  Voxmend_DialogImpl dialog;
  EXPECT_EQ(cellTexts(dialog), cases[3].expected) << "the form starts on the box filter";
  for (const Case& c : cases) {
    const int index = dialog.FilterComboBox->findText(c.name);
    ASSERT_GE(index, 0) << c.name;
    dialog.FilterComboBox->setCurrentIndex(index);
    emit dialog.FilterComboBox->textActivated(c.name);
    EXPECT_EQ(cellTexts(dialog), c.expected) << c.name;
  }
  EXPECT_EQ(dialog.Filter13_LineEdit, dialog.FilterLineEdits[13]);
}

TEST(FilterPresets, OtherTextsChangeNothing) {
  Voxmend_DialogImpl dialog;
  emit dialog.FilterComboBox->textActivated("Gaussian I");
  const QStringList before = cellTexts(dialog);
  for (const char* text : {"gaussian i", "Gaussian", "", "3x3x3 box "}) {
    emit dialog.FilterComboBox->textActivated(text);
    EXPECT_EQ(cellTexts(dialog), before) << '"' << text << '"';
  }
}

TEST(FilterWeights, CellsThatAreNotIntegersCountAsOne) {
  Voxmend_DialogImpl dialog;
  emit dialog.FilterComboBox->textActivated("7-part plus");
  dialog.Filter0_LineEdit->setText("x");
  dialog.Filter1_LineEdit->setText("");
  dialog.Filter2_LineEdit->setText(".");
  dialog.Filter3_LineEdit->setText("7");
  Octree t;
  dialog.readFilterWeights(t);
  const int expected[27] = {1, 1, 1, 7, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  for (int n = 0; n < 27; ++n) EXPECT_EQ(t.filterWeights[n], expected[n]) << "weight " << n;
  EXPECT_EQ(dialog.Filter0_LineEdit->text(), "x") << "the cell's text is left as typed";
}

// Mixed levels: a refined slab with a gap, a refined blob and single cells
// whose same-level partners lie beyond their 3x3x3 blocks.
TEST(VertexBlock, MatchesTheStepByStepLookupOnAnIrregularTree) {
  const int depth = 4;
  const Want slab = overlaps(depth, {1, 1, 6}, {15, 15, 9});
  const Want gap = overlaps(depth, {5, 5, 0}, {9, 9, 16});
  const Want blob = overlaps(depth, {2, 11, 11}, {5, 14, 13});
  const Want lone1 = overlaps(depth, {12, 3, 12}, {13, 4, 13});
  const Want lone2 = overlaps(depth, {14, 5, 12}, {15, 6, 13});
  auto t = make(depth, [&](const OctreeNode* n) { return (slab(n) && !gap(n)) || blob(n) || lone1(n) || lone2(n); },
                codeValue);
  NarrowBand band(t.get());
  band.buildNarrowBand();
  ASSERT_GT(band.bandNodes.size(), 100u);

  // The two small groups see each other only through the lookup beyond the
  // block: a's group gives 3x3x3 vertices, the other group 3 more at y = 5.
  OctreeNode* a = finestAt(*t, 12, 3, 12);
  ASSERT_NE(a, nullptr);
  CellDescriptor* probe = t->descriptorPool->pop();
  const VertexBlock lone = band.gatherVertexBlock(a, *probe);
  const int s = finestStep(*t);
  EXPECT_EQ(lone.v[vertexBlockIndex(3, 3, 1)], codeValue({14 * s, 5 * s, 12 * s}));
  int defined = 0;
  for (float v : lone.v) defined += !isUndefined(v);
  EXPECT_EQ(defined, 27 + 3);

  int compared = 0;
  for (OctreeNode* cell : band.bandNodes) {
    const VertexBlock fast = band.gatherVertexBlock(cell, *probe);
    const VertexBlock ref = referenceBlock(*t, cell);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(fast.v[i], ref.v[i]) << "cell (" << cell->x << "," << cell->y << "," << cell->z << ") entry " << i;
    ++compared;
  }
  t->descriptorPool->push(probe);
  EXPECT_EQ(t->descriptorPool->count(), 0);
  EXPECT_EQ(compared, static_cast<int>(band.bandNodes.size()));
}

TEST(VertexFilter, WeightedMeanOverTheDefinedTaps) {
  auto t = make(2, [](const OctreeNode*) { return true; }, [](Point) { return 0.0f; });
  NarrowBand band(t.get());
  VertexBlock block;
  for (int i = 0; i < 64; ++i) block.v[i] = float(i);

  struct Case {
    const char* what;
    int preset;          // into FilterPresets, or -1 for all weights 0
    int corner;
    bool holeAtCentre;  // the corner's own entry undefined
    bool hasValue;
    double expected;
  };
  // Corner 0 sits at entry 21 = (1,1,1); its taps are the entries (a,b,c) in 0..2.
  // Box: mean of a + 4b + 16c over that cube = 1 + 4 + 16 = 21.
  // Without the centre: (27 * 21 - 21) / 26 = 21. Corner 7 at (2,2,2) = 42.
  const Case cases[] = {
      {"box", 0, 0, false, true, 21.0},
      {"box, centre undefined", 0, 0, true, true, 21.0},
      {"box, far corner", 0, 7, false, true, 42.0},
      {"plus", 1, 7, false, true, 42.0},
      {"Gaussian I", 2, 0, false, true, 21.0},
      {"all weights 0", -1, 0, false, false, 0.0},
  };
  for (const Case& c : cases) {
    for (int n = 0; n < 27; ++n) t->filterWeights[n] = c.preset < 0 ? 0 : FilterPresets[c.preset].weights[n];
    VertexBlock b = block;
    if (c.holeAtCentre) b.v[cornerBlockIndex(c.corner)] = UndefinedValue;
    float value = -1.0f;
    EXPECT_EQ(band.filterVertex(b, c.corner, value), c.hasValue) << c.what;
    if (c.hasValue) {
      EXPECT_FLOAT_EQ(value, float(c.expected)) << c.what;
    }
  }

  // A non-linear block shows the normalisation by the contributing weights:
  // only the centre (weight 8) and the +x face (weight 4) are defined.
  for (int n = 0; n < 27; ++n) t->filterWeights[n] = FilterPresets[2].weights[n];
  VertexBlock sparse;
  for (float& v : sparse.v) v = UndefinedValue;
  sparse.v[cornerBlockIndex(0)] = 3.0f;
  sparse.v[cornerBlockIndex(1)] = 9.0f;
  float value = 0.0f;
  ASSERT_TRUE(band.filterVertex(sparse, 0, value));
  EXPECT_FLOAT_EQ(value, (8 * 3.0f + 4 * 9.0f) / 12.0f);

  // Undefined wherever the weights are not 0: no value.
  for (int n = 0; n < 27; ++n) t->filterWeights[n] = n == 13 ? 0 : 1;
  for (float& v : sparse.v) v = UndefinedValue;
  sparse.v[cornerBlockIndex(0)] = 3.0f;
  EXPECT_FALSE(band.filterVertex(sparse, 0, value));
}
