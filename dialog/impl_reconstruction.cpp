#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/prompt.h"
#include "dialog/waitcursor.h"
#include "reconstruction/ellipticalsurfels.h"
#include "reconstruction/marchingcubes.h"

#include <QLineEdit>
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
void Voxmend_DialogImpl::handle_InitParticleSimulation() { Voxmend_DialogBase::handle_InitParticleSimulation(); }
void Voxmend_DialogImpl::handle_Repel() { Voxmend_DialogBase::handle_Repel(); }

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
    dialogPrompt().warning(this, "I/O Error", "The file could not be opened for writing.\n\n" + name);
  qDebug("%s", "");
}
