/*
 * Connects the dialog to the scene and to files on disk: one handler saves the active object's
 * points, one loads points into a new object, and one saves a text report of the current settings.
 * The handlers take the scene from its singleton and ask for names and show warnings through
 * dialogPrompt(). Both saving handlers write to a SafeFile and commit only after the whole write
 * has succeeded, so a failure at either step ends in the same warning.
 */
#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/outofmemory.h"
#include "dialog/prompt.h"
#include "dialog/waitcursor.h"
#include "host/scene.h"
#include "io/pwnfile.h"
#include "io/safefile.h"
#include "io/statisticsreport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QSlider>
#include <QSpinBox>

#include <memory>

namespace {

const char* const pwnFilter = "Points with Normals (*.pwn)";

// The name as chosen, with the extension added unless it appears anywhere in it.
QString withExtension(const QString& name, const QString& extension) {
  // The match is case-sensitive: with ".pwn", "scan" becomes "scan.pwn", "scan.pwn.old" stays as
  // it is, and "scan.PWN" becomes "scan.PWN.pwn".
  return name.contains(extension) ? name : name + extension;
}

}  // namespace

Voxmend_DialogImpl::Voxmend_DialogImpl(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : Voxmend_DialogBase(parent, name, modal, flags) {
  octree = nullptr;
  narrowBand = nullptr;
  slicePixmap = nullptr;
  // Called directly with the combo box's initial text, since no user change has happened yet to
  // trigger it.
  handle_ResolutionChanged(ResolutionComboBox->currentText());
  slicePlane = 2;
  gridFile = nullptr;
  distanceMethod = 0;
  particleSimulation = nullptr;
  polynomialDegree = 3;
}

Voxmend_DialogImpl::~Voxmend_DialogImpl() {
  releaseGrid();
  // The label holds its own copy of the picture.
  delete slicePixmap;
  slicePixmap = nullptr;
}

void Voxmend_DialogImpl::handle_WriteFile() {
  WaitCursor wait;
  Scene* scene = Scene::getInstance();
  Object* active = scene->getActiveObject();
  // Without an active object the dialog opens with no suggested name, and saving is still
  // possible.
  const QString chosen =
      dialogPrompt().getSaveFileName(this, active ? active->getName() : QString(), QString(pwnFilter));
  if (chosen.isEmpty()) return;
  const QString fileName = withExtension(chosen, ".pwn");

  // Written beside the target and renamed over it when complete, so a failed
  // write keeps the earlier file.
  SafeFile file(fileName);
  if (!file.open()) {
    dialogPrompt().warning(this, "I/O Error", "The file could not be opened for writing.\n\n" + fileName);
    return;
  }
  // The order matters: commit() runs only if writePwn did not return a negative value. Without an
  // active object writePwn is skipped and the commit leaves an empty file.
  const bool written = (!active || writePwn(*file.device(), *active->getSurfelCollection()) >= 0) && file.commit();
  // A full disk must not pass for a saved file.
  if (!written) dialogPrompt().warning(this, "I/O Error", "The file could not be written.\n\n" + fileName);
}

void Voxmend_DialogImpl::handle_ReadFile() {
  guardMemory(this, "reading the file", [&] {
    WaitCursor wait;
    Scene* scene = Scene::getInstance();
    // The unique_ptr owns the object until it is handed to the scene, so a cancelled choice, a
    // failed open or an exception on the way frees it. Characters outside Latin-1 do not survive
    // the conversion of the name.
    auto object = std::make_unique<Object>(QString::fromLatin1(ObjectNameLineEdit->text().toLatin1()),
                                           SurfelInterface::BaseSurfel_PropertyDescriptor);
    const QString fileName = dialogPrompt().getOpenFileName(this, QString(), QString(pwnFilter));
    if (!fileName.isEmpty()) {
      QFile file(fileName);
      if (!file.open(QIODevice::ReadOnly)) {
        dialogPrompt().warning(this, "I/O Error", "The file could not be opened for reading.\n\n" + fileName);
        // Leaves only the lambda, and skips the signals at its end.
        return;
      }
      SurfelCollection* surfels = object->getSurfelCollection();
      surfels->setPropertyDescriptor(SurfelInterface::OrientedPoint_PropertyDescriptor, true);
      // The count comes from the positions, and the second loop uses the same index for the
      // normals, so readPwn must deliver a normal for each position.
      const PwnPoints points = readPwn(file);
      const int n = static_cast<int>(points.positions.size());
      surfels->reserve(n);
      for (int i = 0; i < n; ++i) scene->setSurfelPosition(surfels->addSurfel(false), points.positions[i], false);
      // A second pass looks the surfels up by index, which relies on getSurfel(i) returning them
      // in the order they were added.
      for (int i = 0; i < n; ++i) {
        SurfelInterface* s = surfels->getSurfel(i);
        scene->setSurfelNormal(s, points.normals[i], false);
        scene->setSurfelRadius(s, 1.0f, false);
      }
      // Ownership passes to the scene here; the unique_ptr is empty afterwards.
      scene->addObject(object.release(), true, true);
      file.close();
    }
    // Also reached when no file was chosen.
    scene->emitObjectModifiedSignal(false);
    scene->emitRenderFrameSignal();
  });
}

// Reports what the widgets show at the moment of saving. Line edits are copied as text, without
// parsing or range checks.
void Voxmend_DialogImpl::handle_WriteStatistics() {
  WaitCursor wait;
  Object* active = Scene::getInstance()->getActiveObject();
  const QString chosen = dialogPrompt().getSaveFileName(this, "Stats", "Statistical Data (*.txt)");
  if (chosen.isEmpty()) return;
  const QString fileName = withExtension(chosen, ".txt");

  SafeFile file(fileName);
  if (!file.open()) {
    dialogPrompt().warning(this, "I/O Error", "The file could not be opened for writing.\n\n" + fileName);
    return;
  }
  StatisticsReport r;
  // Left unset without an active object, so the report has to cope with a missing model.
  if (active) r.model = StatisticsReport::Model{active->getName(), active->getSurfelCollection()->getNofSurfels()};
  r.calculationMethod = CalculationMethodComboBox->currentText();
  r.resolution = ResolutionComboBox->currentText();
  r.boxSize = BBoxSizeLineEdit->text();
  r.narrowBand = NarrowBandSpinBox->value();
  r.neighbours = DistanceFieldNofNeighborsSpinBox->value();
  r.filter = FilterComboBox->currentText();
  r.smoothingInfluence = SmoothingInfluenceLineEdit->text();
  r.smoothingIterations = SmoothingNumberOfIterationsSpinBox->value();
  r.invalidVoxels = InvalidVoxelsSpinBox->value();
  r.signChange = SignChangeSpinBox->value();
  r.largestHole = LargestHoleSpinBox->value();
  r.iterations = NumberOfIterationsSpinBox->value();
  r.blending = BlendingCheckBox->isChecked();
  r.blendingConstant = BlendingLineEdit->text();
  r.surfaceMethod = "Elliptical Marching Cubes";
  r.offsetting = IsoValueLineEdit->text();
  // The slider holds whole thousandths: 250 is reported as 0.25. The cast comes before the
  // division because 250 / 1000 in integers would give 0.
  r.particles = StatisticsReport::Particles{PSTargetSizeSpinBox->value(),
                                            static_cast<float>(PSVariationInfluenceSlider->value()) / 1000.0f,
                                            PSNumberOfNeighborsSpinBox->value(),
                                            PSNumberOfIterationsSpinBox->value(),
                                            PSForceScaleLineEdit->text(),
                                            PSDampingLineEdit->text()};
  r.leastSquares = StatisticsReport::LeastSquares{MLSnofNeighboursSpinBox->value(),
                                                  MLSRecalculateNormalsCheckBox->isChecked(),
                                                  MLSApproximationCheckBox->isChecked(),
                                                  MLSAdjustNormalsCheckBox->isChecked(),
                                                  MLSPolynomialFilterComboBox->currentText()};
  const QByteArray text = statisticsReportText(r);
  // write() returns the number of bytes taken, or -1 on error, so a short write also counts as
  // failure and commit() is not called.
  const bool written = file.device()->write(text) == text.size() && file.commit();
  if (!written) dialogPrompt().warning(this, "I/O Error", "The file could not be written.\n\n" + fileName);
}
