// Hole rims: band cells with a corner next to both undefined vertices and
// sign changes, and the index of their positions that blending asks.

#include "diffusion/rims.h"

#include "diffusion/filter.h"
#include "diffusion/filterweights.h"
#include "diffusion/paramcheck.h"
#include "host/neighbourhood.h"

#include <QtGlobal>

namespace {

void findRims(NarrowBand& band, int signChangeThreshold, int undefinedThreshold) {
  Octree& octree = *band.octree;
  CellDescriptor* probe = octree.descriptorPool->pop();
  int count = 0;
  for (OctreeNode* cell : band.bandNodes) {
    const VertexBlock block = gatherVertexBlock(octree, cell, *probe);
    for (int j = 0; j < 8; ++j) {
      const int bx = j & 1, by = (j >> 1) & 1, bz = (j >> 2) & 1;
      // An undefined centre is kept as it is: a large positive value.
      const double c0 = block.v[cornerBlockIndex(j)];
      int invalid = 0, signChanges = 0;
      for (int n = 0; n < 27; ++n) {
        if (n == 13) continue;
        const int dx = n % 3 - 1, dy = (n / 3) % 3 - 1, dz = n / 9 - 1;
        const float e = block.v[vertexBlockIndex(1 + bx + dx, 1 + by + dy, 1 + bz + dz)];
        if (isUndefined(e))
          ++invalid;
        else if (c0 * e < 0.0)
          ++signChanges;
      }
      if (invalid > undefinedThreshold && signChanges > signChangeThreshold) {
        cell->boundary = 1;
        band.boundaryNodes.insert(cell);
        ++count;
        break;
      }
    }
  }
  octree.descriptorPool->push(probe);
  band.boundaryCount = count;
  qDebug("Boundary nodes: %i", count);
  buildRimIndex(band);
}

}  // namespace

bool checkRimParams(const RimParams& p, QString* error) {
  return paramcheck::inRange(p.signChangeThreshold, 1, 26, "sign change threshold", error) &&
         paramcheck::inRange(p.undefinedThreshold, 1, 26, "undefined threshold", error);
}

bool findHoleRims(NarrowBand& band, const RimParams& params, QString* error) {
  if (!band.octree) return paramcheck::fail(error, "the band has no grid");
  if (!checkRimParams(params, error)) return false;
  findRims(band, params.signChangeThreshold, params.undefinedThreshold);
  return true;
}

void buildRimIndex(NarrowBand& band) {
  const int n = band.boundaryCount > 0 ? band.boundaryCount : 0;
  Vector3D* positions = new Vector3D[static_cast<size_t>(n)];
  int filled = 0;
  for (OctreeNode* cell : band.bandNodes) {
    if (filled >= n) break;
    if (cell->boundary) cell->getNormalisedPosition(positions[filled++], *band.octree);
  }
  // The old index reads the old array until it is gone.
  delete band.boundaryIndex;
  delete[] band.boundaryPositions;
  band.boundaryPositions = positions;
  band.boundaryIndex = new NeighbourHood(band.boundaryPositions, filled, 10);
}

void clearHoleRims(NarrowBand& band) {
  for (OctreeNode* cell : band.bandNodes) {
    if (!cell->boundary) continue;
    cell->boundary = 0;
    cell->inBand = 1;
  }
  band.boundaryNodes.clear();
  band.expansionNodes.clear();
}

void NarrowBand::findBoundaryNodes(int signChangeThreshold, int undefinedThreshold) {
  findRims(*this, signChangeThreshold, undefinedThreshold);
}
void NarrowBand::buildBoundaryIndex() { buildRimIndex(*this); }
void NarrowBand::clearBoundaryNodes() { clearHoleRims(*this); }
