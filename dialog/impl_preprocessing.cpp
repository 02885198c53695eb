/*
 * Repairs the active object's surfels in place. The surfel slots fetch the collection through
 * activeCollection, pass it with the dialog's parameters to a preprocessing function and signal
 * the scene to redraw. Removal is a separate step that goes by the MARKED flag, and both removal
 * slots share one body. The tolerance slider and its line edit show one value in two scales and
 * update each other.
 */
#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/lineedit.h"

#include "dialog/outofmemory.h"
#include "dialog/waitcursor.h"
#include "host/scene.h"
#include "preprocessing/bilateralsmoother.h"
#include "preprocessing/classification.h"
#include "preprocessing/normals.h"
#include "preprocessing/outliers.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>

namespace {

// A text that is not a number is replaced by "1.0" in the dialog.
float readNumber(QLineEdit* edit) {
  float v = 1.0f;
  return readFloat(edit, v, "1.0") ? v : 1.0f;
}

// Null when no object is active, so the result needs a test before it is dereferenced.
SurfelCollection* activeCollection() {
  Object* object = Scene::getInstance()->getActiveObject();
  return object ? object->getSurfelCollection() : nullptr;
}

void notifyModified() {
  Scene::getInstance()->emitObjectModifiedSignal(false);
  Scene::getInstance()->emitRenderFrameSignal();
}

}  // namespace

void Voxmend_DialogImpl::handle_BilateralSmoothing() {
  guardMemory(this, "smoothing the surfels", [&] {
    WaitCursor wait;
    BilateralParams params;
    params.influenceSigma = readNumber(InfluenceSigmaLineEdit);
    params.spatialSigma = readNumber(SpatialSigmaLineEdit);
    BilateralSmoother smoother;
    // The scene is signalled only when the smoother reports success.
    if (smoother.smooth(activeCollection(), params)) notifyModified();
  });
}

void Voxmend_DialogImpl::handle_SmoothNormals() {
  guardMemory(this, "smoothing the normals", [&] {
    WaitCursor wait;
    NormalEstimationParams params;
    params.neighbours = SmoothNormalsSpinBox->value();
    // A failed smoothing returns without signalling the scene. With no active object the smoothing
    // is skipped, but the signals below are still sent.
    if (SurfelCollection* c = activeCollection())
      if (!smoothNormals(*c, params)) return;
    notifyModified();
  });
}

void Voxmend_DialogImpl::handle_FlipAllNormals() {
  WaitCursor wait;
  if (SurfelCollection* c = activeCollection()) flipAllNormals(*c);
  notifyModified();
}

void Voxmend_DialogImpl::handle_FlipSelectedNormals() {
  WaitCursor wait;
  if (SurfelCollection* c = activeCollection()) flipSelectedNormals(*c);
  notifyModified();
}

void Voxmend_DialogImpl::handle_CenterOfMass() {
  guardMemory(this, "finding the outliers", [&] {
    WaitCursor wait;
    SurfelCollection* c = activeCollection();
    OutlierParams params;
    params.tolerance = readNumber(CoMToleranceLineEdit);
    params.neighbours = CoMNumberOfNeighborsSpinBox->value();
    // Only a failed marking stops here; without a collection the slot still goes on to the
    // signals.
    if (c && !markOutliers(*c, params)) return;
    Scene::getInstance()->emitRenderFrameSignal();
    Scene::getInstance()->emitObjectModifiedSignal(false);
  });
}

void Voxmend_DialogImpl::handle_CenterOfMassRemoveSelected() {
  WaitCursor wait;
  // The flag alone is the criterion, whichever step set it, so marks left over from earlier work
  // are removed as well.
  if (activeCollection()) Scene::getInstance()->removeSurfels(SurfelInterface::MARKED, true);
}

void Voxmend_DialogImpl::handle_RemoveBadNormals() { handle_CenterOfMassRemoveSelected(); }

void Voxmend_DialogImpl::handle_RemoveCorruptSurfels() {
  WaitCursor wait;
  if (SurfelCollection* c = activeCollection()) removeCorruptSurfels(*c);
  notifyModified();
}

void Voxmend_DialogImpl::handle_ClassifyBadNormals() {
  guardMemory(this, "classifying the normals", [&] {
    WaitCursor wait;
    SurfelCollection* c = activeCollection();
    if (!c) return;
    FlippedNormalSettings settings;
    settings.neighbours = FlippedNormalsNumberOfNeighborsSpinBox->value();
    settings.usePlanes = AdditionalStartingSurfelsCheckBox->isChecked();
    settings.numberOfPlanes = NumberOfPlanesSpinBox->value();
    // The slider counts in thousandths: position 250 means a tolerance of 0.25.
    settings.tolerance = static_cast<float>(ToleranceValueSlider->value()) * 0.001f;
    // A negative result means failure and sends no signal. Zero is a success like any larger
    // result.
    if (classifyFlippedNormals(*c, settings) < 0) return;
    notifyModified();
  });
}

void Voxmend_DialogImpl::handle_ToleranceValueSliderChanged(int value) {
  WaitCursor wait;
  // Six significant digits hide the rounding error of the float product, so position 251 appears
  // as "0.251".
  ToleranceValueLineEdit->setText(QString::number(static_cast<double>(value * 0.001f), 'g', 6));
}

void Voxmend_DialogImpl::handle_ToleranceValueLineEditChanged(const QString&) {
  WaitCursor wait;
  float v = 0.0f;
  // The accepted range of 0 to 2 corresponds to slider positions 0 to 2000. The conversion cuts
  // off finer digits, so 1.2345 sets position 1234.
  if (readFloat(ToleranceValueLineEdit, v, "1.0", [](float t) { return t >= 0.0f && t <= 2.0f; })) {
    // The slider's own texts (0.251) parse a little below the step (250.99998);
    // without the allowance the slider would jump back one step under the
    // user's drag. Setting the value programmatically does not emit
    // sliderMoved, so the pair does not loop.
    ToleranceValueSlider->setValue(static_cast<int>(static_cast<double>(v) * 1000.0 + 2.5e-4));
  }
}
