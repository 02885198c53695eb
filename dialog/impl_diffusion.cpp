// The "Volumetric Diffusion" tab: filter selection, smoothing, hole rims,
// expansion and hole filling.

#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/waitcursor.h"
#include "diffusion/filterweights.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

namespace {

// Reads a fraction in (0, 1] from a line edit; anything else (NaN included)
// puts "1.0" back into it and answers false.
bool readFraction(QLineEdit* edit, float& value) {
  bool ok = false;
  value = edit->text().toFloat(&ok);
  if (ok && value > 0.0f && value <= 1.0f) return true;
  edit->setText("1.0");
  return false;
}

}  // namespace

void Voxmend_DialogImpl::handle_FilterChanged(const QString& text) {
  for (const FilterPreset& preset : FilterPresets) {
    if (text != QLatin1String(preset.name)) continue;
    for (int n = 0; n < 27; ++n) FilterLineEdits[n]->setText(QString::number(preset.weights[n]));
    return;
  }
}

void Voxmend_DialogImpl::readFilterWeights(Octree& t) {
  for (int n = 0; n < 27; ++n) {
    bool ok = false;
    const int w = FilterLineEdits[n]->text().toInt(&ok, 10);
    t.filterWeights[n] = ok ? w : 1;
  }
}

void Voxmend_DialogImpl::handle_Smoother() {
  WaitCursor wait;
  if (!octree || !narrowBand) return;
  QElapsedTimer timer;
  timer.start();
  readFilterWeights(*octree);
  float influence;
  if (!readFraction(SmoothingInfluenceLineEdit, influence)) return;
  qDebug("%s", "");
  qDebug("Smoothing ...");
  narrowBand->smooth(SmoothingNumberOfIterationsSpinBox->value(), influence);
  qDebug("Time for volumetric smoothing elapsed: %d ms", static_cast<int>(timer.elapsed()));
  qDebug("%s", "");
  updateSliceView(DistanceFieldSlider->value(), slicePlane);
}

void Voxmend_DialogImpl::handle_FindBoundaryNodes() {
  WaitCursor wait;
  QElapsedTimer timer;
  timer.start();
  if (!octree || !narrowBand) return;
  qDebug("%s", "");
  qDebug("Find boundary nodes");
  narrowBand->findBoundaryNodes(SignChangeSpinBox->value(), InvalidVoxelsSpinBox->value());
  qDebug("%s", "");
  qDebug("Time for boundary detection elapsed: %d ms", static_cast<int>(timer.elapsed()));
  updateSliceView(DistanceFieldSlider->value(), slicePlane);
}

void Voxmend_DialogImpl::handle_ExpandOctree() {
  WaitCursor wait;
  QElapsedTimer timer;
  timer.start();
  if (!octree || !narrowBand) return;
  qDebug("%s", "");
  qDebug("Expand OcTree");
  narrowBand->expand(LargestHoleSpinBox->value());
  qDebug("%s", "");
  qDebug("Time for Octree expanding elapsed: %d ms", static_cast<int>(timer.elapsed()));
  const int plane = XYPlaneRadioButton->isChecked() ? XY : (YZPlaneRadioButton->isChecked() ? YZ : XZ);
  updateSliceView(DistanceFieldSlider->value(), plane);
}

void Voxmend_DialogImpl::handle_ClearBoundaryNodes() {
  WaitCursor wait;
  if (octree && narrowBand) narrowBand->clearBoundaryNodes();
  updateSliceView(DistanceFieldSlider->value(), slicePlane);
}

void Voxmend_DialogImpl::handle_FillHoles() {
  WaitCursor wait;
  if (!octree || !narrowBand) return;
  QElapsedTimer timer;
  timer.start();
  qDebug("%s", "");
  qDebug("Hole Filling ...");
  const int iterations = NumberOfIterationsSpinBox->value();
  const bool blending = BlendingCheckBox->isChecked();
  float constant;
  if (!readFraction(BlendingLineEdit, constant)) return;
  readFilterWeights(*octree);
  narrowBand->fillHoles(iterations, blending, constant);
  qDebug("%s", "");
  qDebug("Time for hole filling elapsed: %d ms", static_cast<int>(timer.elapsed()));
  updateSliceView(DistanceFieldSlider->value(), slicePlane);
}
