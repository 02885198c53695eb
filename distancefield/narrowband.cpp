#include "distancefield/narrowband.h"

#include "host/neighbourhood.h"

#include <QtGlobal>

NarrowBand::NarrowBand(Octree* t) : octree(t) { visitInterior = 1; }

NarrowBand::~NarrowBand() {
  delete boundaryIndex;
  delete[] boundaryPositions;
}

void NarrowBand::buildNarrowBand() {
  if (octree) octree->traverse(*this);
  qDebug("Number of Voxels in narrow band: %i", static_cast<int>(bandNodes.size()));
}

bool NarrowBand::visit(CellDescriptor& d) {
  if (d.depth == octree->depth && d.node->state == FinestLeaf) {
    bandNodes.insert(d.node);
    d.node->inBand = 1;
  }
  return true;
}
