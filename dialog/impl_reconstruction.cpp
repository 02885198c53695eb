// Slots of the page "Surface Reconstruction" and of "Generate Mesh".
#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/prompt.h"
#include "dialog/waitcursor.h"
#include "reconstruction/ellipticalsurfels.h"
#include "reconstruction/marchingcubes.h"
#include "reconstruction/particlesimulation.h"

#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QString>

void Voxmend_DialogImpl::handle_GenerateSurfelSurface() {
  WaitCursor wait;
  if (!octree) return;
  qDebug("%s", "");
  qDebug("Elliptical Marching Cubes");
  EllipticalMarchingCubes surfels(octree);
  bool ok = false;
  float offset = IsoValueLineEdit->text().toFloat(&ok);
  if (!ok) {
    offset = 0.0f;
    IsoValueLineEdit->setText("0.0");
  }
  surfels.run(offset);
  qDebug("%s", "");
}

void Voxmend_DialogImpl::handle_InitParticleSimulation() {
  WaitCursor wait;
  if (!octree) return;
  qDebug("%s", "");
  qDebug("Particle Simulation");
  delete particleSimulation;
  particleSimulation = new ParticleSimulation(octree, PSTargetSizeSpinBox->value());
  const int maximum = PSVariationInfluenceSlider->maximum();
  particleSimulation->variationInfluence =
      maximum != 0 ? static_cast<float>(PSVariationInfluenceSlider->value()) / static_cast<float>(maximum) : 0.0f;
  particleSimulation->initialize();
  qDebug("%s", "");
}

// A text that is not a number is replaced by "1.0" and the run goes on with 1.
static float readFloatOrOne(QLineEdit* edit) {
  bool ok = false;
  const float value = edit->text().toFloat(&ok);
  if (ok) return value;
  edit->setText("1.0");
  return 1.0f;
}

void Voxmend_DialogImpl::handle_Repel() {
  WaitCursor wait;
  if (!particleSimulation) return;
  particleSimulation->neighbourCount = PSNumberOfNeighborsSpinBox->value();
  particleSimulation->iterationCount = PSNumberOfIterationsSpinBox->value();
  particleSimulation->damping = readFloatOrOne(PSDampingLineEdit);
  particleSimulation->forceScale = readFloatOrOne(PSForceScaleLineEdit);
  particleSimulation->repel();
}

void Voxmend_DialogImpl::handle_GenerateMesh() {
  WaitCursor wait;
  if (!octree) return;
  qDebug("%s", "");
  qDebug("Mesh generation");
  QString name = dialogPrompt().getSaveFileName(this, "Mesh.raw", "Triangle List (*.raw)");
  if (name.isEmpty()) return;
  if (!name.contains(".raw")) name += ".raw";
  MeshWriter writer(octree, name);
  if (!writer.write())
    dialogPrompt().warning(this, "I/O Error",
                           (writer.status == MeshWriter::NotOpened ? "The file could not be opened for writing.\n\n"
                                                                   : "The file could not be written.\n\n") +
                               name);
  qDebug("%s", "");
}
