// The "Volumetric Diffusion" tab: filter selection, smoothing, hole rims,
// expansion and hole filling.

#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/lineedit.h"
#include "dialog/outofmemory.h"
#include "dialog/waitcursor.h"
#include "diffusion/expansion.h"
#include "diffusion/filterweights.h"
#include "diffusion/holefilling.h"
#include "diffusion/rims.h"
#include "diffusion/smoothing.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "distancefield/sliceview.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>

namespace {

// A fraction in (0, 1]; anything else (NaN included) puts "1.0" back.
bool readFraction(QLineEdit* edit, float& value) {
  return readFloat(edit, value, "1.0", [](float v) { return v > 0.0f && v <= 1.0f; });
}

// Failures go to the log and not to a message box. The slots carry on after calling this, so the
// elapsed time is still printed and the slice redrawn when an operation fails.
void report(bool ok, const QString& error) {
  if (!ok) qWarning("%s", qPrintable(error));
}

}  // namespace

void Voxmend_DialogImpl::handle_FilterChanged(const QString& text) {
  // The first preset whose name equals the text fills all 27 cells. A text that matches no preset
  // changes nothing, so weights typed by hand stay in place.
  for (const FilterPreset& preset : FilterPresets) {
    if (text != QLatin1String(preset.name)) continue;
    for (int n = 0; n < 27; ++n) FilterLineEdits[n]->setText(QString::number(preset.weights[n]));
    return;
  }
}

// Each cell is read as a decimal integer. One that is empty or not a whole number counts as 1 in
// the octree, but its text is not corrected in the dialog: "2.5" stays visible while filterWeights
// holds 1.
void Voxmend_DialogImpl::readFilterWeights(Octree& t) {
  for (int n = 0; n < 27; ++n) {
    bool ok = false;
    const int w = FilterLineEdits[n]->text().toInt(&ok, 10);
    t.filterWeights[n] = ok ? w : 1;
  }
}

void Voxmend_DialogImpl::handle_Smoother() {
  guardMemory(this, "smoothing the grid", [&] {
    WaitCursor wait;
    if (!octree || !narrowBand) return;
    QElapsedTimer timer;
    timer.start();
    // The weights reach the octree before the influence is checked, so a refused influence ends
    // the slot with the octree already holding the new weights.
    readFilterWeights(*octree);
    float influence;
    if (!readFraction(SmoothingInfluenceLineEdit, influence)) return;
    qDebug("%s", "");
    qDebug("Smoothing ...");
    SmoothingParams params;
    params.iterations = SmoothingNumberOfIterationsSpinBox->value();
    params.influence = influence;
    // smoothBand takes its weights from params, so the 27 values just stored in the octree are
    // copied across. Reading the cells has to come before this copy, or the previous weights would
    // be used.
    std::copy(octree->filterWeights, octree->filterWeights + 27, params.filterWeights.begin());
    QString error;
    report(smoothBand(*narrowBand, params, &error), error);
    qDebug("Time for volumetric smoothing elapsed: %d ms", static_cast<int>(timer.elapsed()));
    qDebug("%s", "");
    updateSliceView(DistanceFieldSlider->value(), slicePlane);
  });
}

void Voxmend_DialogImpl::handle_FindBoundaryNodes() {
  guardMemory(this, "finding the hole rims", [&] {
    WaitCursor wait;
    QElapsedTimer timer;
    timer.start();
    if (!octree || !narrowBand) return;
    qDebug("%s", "");
    qDebug("Find boundary nodes");
    RimParams params;
    params.signChangeThreshold = SignChangeSpinBox->value();
    params.undefinedThreshold = InvalidVoxelsSpinBox->value();
    QString error;
    report(findHoleRims(*narrowBand, params, &error), error);
    qDebug("%s", "");
    qDebug("Time for boundary detection elapsed: %d ms", static_cast<int>(timer.elapsed()));
    updateSliceView(DistanceFieldSlider->value(), slicePlane);
  });
}

void Voxmend_DialogImpl::handle_ExpandOctree() {
  guardMemory(this, "expanding the grid", [&] {
    WaitCursor wait;
    QElapsedTimer timer;
    timer.start();
    if (!octree || !narrowBand) return;
    qDebug("%s", "");
    qDebug("Expand OcTree");
    ExpansionParams params;
    params.size = LargestHoleSpinBox->value();
    QString error;
    report(expandHoles(*narrowBand, params, &error), error);
    qDebug("%s", "");
    qDebug("Time for Octree expanding elapsed: %d ms", static_cast<int>(timer.elapsed()));
    // The plane comes from the radio buttons here, not from slicePlane. XY is asked first, then
    // YZ, and XZ is what remains when neither is checked.
    const int plane = XYPlaneRadioButton->isChecked() ? XY : (YZPlaneRadioButton->isChecked() ? YZ : XZ);
    updateSliceView(DistanceFieldSlider->value(), plane);
  });
}

void Voxmend_DialogImpl::handle_ClearBoundaryNodes() {
  WaitCursor wait;
  // Only the clearing needs this test. updateSliceView checks for the octree itself, so the redraw
  // below can be called without a grid.
  if (octree && narrowBand) clearHoleRims(*narrowBand);
  updateSliceView(DistanceFieldSlider->value(), slicePlane);
}

void Voxmend_DialogImpl::handle_FillHoles() {
  guardMemory(this, "filling the holes", [&] {
    WaitCursor wait;
    if (!octree || !narrowBand) return;
    QElapsedTimer timer;
    timer.start();
    qDebug("%s", "");
    qDebug("Hole Filling ...");
    HoleFillingParams params;
    params.iterations = NumberOfIterationsSpinBox->value();
    params.blending = BlendingCheckBox->isChecked();
    // Checked before the weights are read: a refused fraction returns with the octree's weights
    // and the band untouched.
    if (!readFraction(BlendingLineEdit, params.blendingConstant)) return;
    readFilterWeights(*octree);
    std::copy(octree->filterWeights, octree->filterWeights + 27, params.filterWeights.begin());
    QString error;
    report(fillHoles(*narrowBand, params, &error), error);
    qDebug("%s", "");
    qDebug("Time for hole filling elapsed: %d ms", static_cast<int>(timer.elapsed()));
    updateSliceView(DistanceFieldSlider->value(), slicePlane);
  });
}
