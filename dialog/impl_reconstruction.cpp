#include "dialog/Voxmend_DialogImpl.h"

#include "dialog/prompt.h"
#include "dialog/waitcursor.h"
#include "reconstruction/marchingcubes.h"

#include <QString>

void Voxmend_DialogImpl::handle_GenerateSurfelSurface() { Voxmend_DialogBase::handle_GenerateSurfelSurface(); }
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
