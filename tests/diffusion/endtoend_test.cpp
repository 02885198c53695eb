// A sphere with a cap of points missing goes through the whole hole-filling
// workflow of the dialog; afterwards the field is closed over the cap.

#include "dialog/Voxmend_DialogImpl.h"
#include "distancefield/distancefield.h"
#include "diffusion/filterweights.h"
#include "distancefield/narrowband.h"
#include "tests/common/dialogseam.h"
#include "tests/common/fieldprobe.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using fieldprobe::finestLeafAt;

// False when the cell is missing, not complete or has an undefined corner.
bool fieldAt(Octree& t, const Vector3D& world, float& value) {
  return fieldprobe::fieldAt(t, world, value) == fieldprobe::Found;
}

// Along dir from the centre: negative two cells inside the sphere, positive
// two cells outside, and the zero level within a cell and a half of it.
void expectSurfaceAlong(Octree& t, const Vector3D& dir, float radius, float cell) {
  float inside, outside;
  ASSERT_TRUE(fieldAt(t, dir * (radius - 2.0f * cell), inside));
  ASSERT_TRUE(fieldAt(t, dir * (radius + 2.0f * cell), outside));
  EXPECT_LT(inside, 0.0f);
  EXPECT_GT(outside, 0.0f);
  float crossing = -1.0f, previous = inside;
  for (float r = radius - 2.0f * cell; r <= radius + 2.0f * cell; r += 0.05f * cell) {
    float v;
    ASSERT_TRUE(fieldAt(t, dir * r, v));
    if (previous < 0.0f && v >= 0.0f && crossing < 0.0f) crossing = r;
    previous = v;
  }
  EXPECT_NEAR(crossing, radius, 1.5f * cell);
}

}  // namespace

TEST(HoleFillingWorkflow, SphereWithAMissingCapIsClosed) {
  // A band one cell wide cannot bridge the cap, so it leaves a real gap.
  const float radius = 20.0f, capHeight = 0.9f;
  const shapes::Cloud cloud = shapes::sphereWithHole(5000, radius, capHeight);
  resetScene();
  addCloud("sphere", cloud.positions, cloud.normals);

  Voxmend_DialogImpl dialog;
  emit dialog.ResolutionComboBox->textActivated("32x32x32");
  dialog.NarrowBandSpinBox->setValue(1);
  dialog.CalculateGridPushButton->click();
  ASSERT_NE(seam(dialog).octree, nullptr);
  Octree& t = *seam(dialog).octree;
  ASSERT_EQ(t.depth, 5);
  const float cell = t.cellSize[t.depth];

  // Over the cap the band has no cells before the repair.
  const Vector3D pole(0, 0, radius);
  EXPECT_EQ(finestLeafAt(t, pole), nullptr);

  dialog.FindBoundariesPushButton->click();
  ASSERT_GT(seam(dialog).narrowBand->boundaryCount, 0);
  dialog.LargestHoleSpinBox->setValue(10);
  dialog.ExpandOcTreePushButton->click();
  dialog.NumberOfIterationsSpinBox->setValue(20);
  dialog.FillHolesPushButton->click();
  for (OctreeNode* n : seam(dialog).narrowBand->expansionNodes) ASSERT_EQ(n->complete, 1);

  // Directions over the cap, from the pole to near the rim.
  const float cosRim = capHeight;
  int checked = 0;
  for (float polar : {0.0f, 0.15f, 0.3f, 0.4f}) {
    if (std::cos(polar) <= cosRim) continue;
    for (float azimuth : {0.0f, 2.1f, 4.2f}) {
      const Vector3D dir(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar));
      SCOPED_TRACE(::testing::Message() << "polar " << polar << " azimuth " << azimuth);
      OctreeNode* onSurface = finestLeafAt(t, dir * radius);
      ASSERT_NE(onSurface, nullptr) << "no finest cell over the cap";
      EXPECT_EQ(onSurface->complete, 1);
      for (float* v : onSurface->cornerValues()) EXPECT_FALSE(isUndefined(*v));
      ASSERT_NO_FATAL_FAILURE(expectSurfaceAlong(t, dir, radius, cell));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 12);
  resetScene();
}

// The dialog's defaults (band 5 cells, Largest Hole 10, 10 iterations,
// blending 0.03) on a hole 20 cells across, which the band does not bridge.
// The root cube scales with the cloud, so the size of the sphere must not
// matter.
TEST(HoleFillingWorkflow, DefaultsCloseAHoleTwentyCellsAcrossAtAnySize) {
  for (const float radius : {0.5f, 100.0f}) {
    SCOPED_TRACE(::testing::Message() << "radius " << radius);
    const int depth = 6;
    const float expectedCell = 2.0f * rootHalfSize(2.0f * radius, 1.0f, depth, 5) / float(1 << depth);
    const float rimRadius = 10.0f * expectedCell;
    const float capHeight = std::sqrt(1.0f - (rimRadius / radius) * (rimRadius / radius));
    const shapes::Cloud cloud = shapes::sphereWithHole(20000, radius, capHeight);
    resetScene();
    addCloud("sphere", cloud.positions, cloud.normals);

    Voxmend_DialogImpl dialog;
    emit dialog.ResolutionComboBox->textActivated("64x64x64");
    dialog.CalculateGridPushButton->click();
    ASSERT_NE(seam(dialog).octree, nullptr);
    Octree& t = *seam(dialog).octree;
    ASSERT_EQ(t.depth, depth);
    const float cell = t.cellSize[depth];
    ASSERT_NEAR(cell, expectedCell, 0.02f * expectedCell);
    ASSERT_EQ(finestLeafAt(t, Vector3D(0, 0, radius)), nullptr) << "the band bridges the hole";

    ASSERT_EQ(dialog.LargestHoleSpinBox->value(), 10);
    ASSERT_EQ(dialog.NumberOfIterationsSpinBox->value(), 10);
    ASSERT_TRUE(dialog.BlendingCheckBox->isChecked());
    ASSERT_EQ(dialog.BlendingLineEdit->text(), "0.03");
    dialog.FindBoundariesPushButton->click();
    ASSERT_GT(seam(dialog).narrowBand->boundaryCount, 0);
    dialog.ExpandOcTreePushButton->click();
    dialog.FillHolesPushButton->click();
    for (OctreeNode* n : seam(dialog).narrowBand->expansionNodes) {
      ASSERT_EQ(n->complete, 1);
      for (float* v : n->cornerValues()) ASSERT_FALSE(isUndefined(*v));
    }

    const float capAngle = std::acos(capHeight);
    for (const float fraction : {0.0f, 0.5f, 0.9f})
      for (const float azimuth : {0.0f, 2.1f, 4.2f}) {
        if (fraction == 0.0f && azimuth != 0.0f) continue;
        const float polar = fraction * capAngle;
        const Vector3D dir(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar));
        SCOPED_TRACE(::testing::Message() << "polar " << polar << " azimuth " << azimuth);
        ASSERT_NO_FATAL_FAILURE(expectSurfaceAlong(t, dir, radius, cell));
      }
  }
  resetScene();
}
