#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/prompt.h"
#include "dialog/waitcursor.h"
#include "host/scene.h"
#include "io/pwnfile.h"
#include "io/safefile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QSlider>
#include <QSpinBox>
#include <QStringConverter>
#include <QTextStream>

#include <memory>

namespace {

const char* const pwnFilter = "Points with Normals (*.pwn)";

// The name as chosen, with the extension added unless it appears anywhere in it.
QString withExtension(const QString& name, const QString& extension) {
  return name.contains(extension) ? name : name + extension;
}

}  // namespace

Voxmend_DialogImpl::Voxmend_DialogImpl(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : Voxmend_DialogBase(parent, name, modal, flags) {
  octree = nullptr;
  narrowBand = nullptr;
  slicePixmap = nullptr;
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
  const bool written = (!active || writePwn(*file.device(), *active->getSurfelCollection()) >= 0) && file.commit();
  // A full disk must not pass for a saved file.
  if (!written) dialogPrompt().warning(this, "I/O Error", "The file could not be written.\n\n" + fileName);
}

void Voxmend_DialogImpl::handle_ReadFile() {
  WaitCursor wait;
  Scene* scene = Scene::getInstance();
  auto object = std::make_unique<Object>(QString::fromLatin1(ObjectNameLineEdit->text().toLatin1()),
                                         SurfelInterface::BaseSurfel_PropertyDescriptor);
  const QString fileName = dialogPrompt().getOpenFileName(this, QString(), QString(pwnFilter));
  if (!fileName.isEmpty()) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
      dialogPrompt().warning(this, "I/O Error", "The file could not be opened for reading.\n\n" + fileName);
      return;
    }
    SurfelCollection* surfels = object->getSurfelCollection();
    surfels->setPropertyDescriptor(SurfelInterface::POSITION | SurfelInterface::NORMAL | SurfelInterface::RADIUS,
                                   true);
    const PwnPoints points = readPwn(file);
    const int n = static_cast<int>(points.positions.size());
    surfels->reserve(n);
    for (int i = 0; i < n; ++i) scene->setSurfelPosition(surfels->addSurfel(false), points.positions[i], false);
    for (int i = 0; i < n; ++i) {
      SurfelInterface* s = surfels->getSurfel(i);
      scene->setSurfelNormal(s, points.normals[i], false);
      scene->setSurfelRadius(s, 1.0f, false);
    }
    scene->addObject(object.release(), true, true);
    file.close();
  }
  scene->emitObjectModifiedSignal(false);
  scene->emitRenderFrameSignal();
}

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
  QTextStream out(file.device());
  out.setEncoding(QStringConverter::Latin1);
  const char* const end = "\r\n";
  auto checked = [](const QCheckBox* box) { return box->isChecked() ? "Checked" : "Not checked"; };

  out << "Surface Reconstruction Stats:" << end;
  out << "=============================" << end;
  if (active) {
    out << end;
    out << "Input Model:" << end;
    out << "============" << end;
    out << "Object Name: " << active->getName() << end;
    out << "Number of Surfels: " << active->getSurfelCollection()->getNofSurfels() << end;
  }
  out << end;
  out << "Preprocessing:" << end;
  out << "==============" << end;
  out << end;
  out << "\tBilateral Smoothing: " << end;
  out << "\tSmooth Normals: " << end;
  out << "\tCenter of Mass: " << end;
  out << "\tFlipped Normal Detection: " << end;
  out << end;
  out << "Distance Field:" << end;
  out << "===============" << end;
  out << end;
  out << "\tCalculation Method: " << CalculationMethodComboBox->currentText() << end;
  out << "\tResolution: " << ResolutionComboBox->currentText() << end;
  out << "\tBounding Box Size: " << BBoxSizeLineEdit->text() << end;
  out << "\tNarrow Band (Number of Voxels): " << NarrowBandSpinBox->value() << end;
  out << "\tNumber of Neighbors: " << DistanceFieldNofNeighborsSpinBox->value() << end;
  out << end;
  out << "Volumetric Diffusion:" << end;
  out << "=====================" << end;
  out << end;
  out << "\tFilter:" << end;
  out << "\t-------" << end;
  out << "\tType: " << FilterComboBox->currentText() << end;
  out << end;
  out << "\tSmoothing:" << end;
  out << "\t----------" << end;
  out << "\tSmoothing Influence: " << SmoothingInfluenceLineEdit->text() << end;
  out << "\tSmoothing Iterations: " << SmoothingNumberOfIterationsSpinBox->value() << end;
  out << end;
  out << "\tHole Filling:" << end;
  out << "\t-------------" << end;
  out << "\tNumber of Invalid Voxels: " << InvalidVoxelsSpinBox->value() << end;
  out << "\tNumber of Voxels with Sign Change: " << SignChangeSpinBox->value() << end;
  out << "\tLargest Hole (Number of Voxels): " << LargestHoleSpinBox->value() << end;
  out << "\tNumber of Iterations: " << NumberOfIterationsSpinBox->value() << end;
  out << "\tPerform Blending: " << checked(BlendingCheckBox) << end;
  out << "\tBlending Constant: " << BlendingLineEdit->text() << end;
  out << end;
  out << "Surface Reconstruction:" << end;
  out << "=======================" << end;
  out << end;
  out << "\tMethod: Elliptical Marching Cubes" << end;
  out << "\t---------------------------------" << end;
  out << "\tOffsetting: " << IsoValueLineEdit->text() << end;
  out << end;
  out << "\tMethod: Particle Simulation" << end;
  out << "\t---------------------------" << end;
  out << "\tTarget Size: " << PSTargetSizeSpinBox->value() << end;
  out << "\tVariation Influence: " << static_cast<float>(PSVariationInfluenceSlider->value()) / 1000.0f << end;
  out << "\tNumber of Neighbors: " << PSNumberOfNeighborsSpinBox->value() << end;
  out << "\tIterations: " << PSNumberOfIterationsSpinBox->value() << end;
  out << "\tForce Scale: " << PSForceScaleLineEdit->text() << end;
  out << "\tDamping: " << PSDampingLineEdit->text() << end;
  out << end;
  out << "\tMoving Least Squares:" << end;
  out << "\t---------------------" << end;
  out << "\tNumber of Neighbors: " << MLSnofNeighboursSpinBox->value() << end;
  if (MLSRecalculateNormalsCheckBox->isChecked()) out << "\tRecalculate Normals: Checked" << end;
  // This one line has always ended with a bare line feed; readers rely on the
  // file as it is.
  if (MLSApproximationCheckBox->isChecked()) out << "\tApproximation: Checked" << "\n";
  if (MLSAdjustNormalsCheckBox->isChecked()) out << "\tAdjust Normals: Checked" << end;
  out << "\tPolynomial: " << MLSPolynomialFilterComboBox->currentText() << end;
  out.flush();
  const bool written = out.status() == QTextStream::Ok && file.commit();
  if (!written) dialogPrompt().warning(this, "I/O Error", "The file could not be written.\n\n" + fileName);
}
