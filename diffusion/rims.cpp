// Hole rims: band cells with a corner next to both undefined vertices and
// sign changes, and the index of their positions that blending asks.

#include "diffusion/rims.h"

#include "diffusion/filter.h"
#include "diffusion/filterweights.h"
#include "diffusion/paramcheck.h"
#include "diffusion/vertexblock.h"
#include "host/parallel.h"
#include "host/neighbourhood.h"

#include <QtGlobal>

#include <cstdint>
#include <vector>

bool isRimBlock(const VertexBlock& block, int signChangeThreshold, int undefinedThreshold) {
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
    if (invalid > undefinedThreshold && signChanges > signChangeThreshold) return true;
  }
  return false;
}

namespace {

// Whether one of the cell's corners has more than undefinedThreshold undefined
// and more than signChangeThreshold sign-changing vertices among its 26.
bool isRimCell(const Octree& octree, OctreeNode* cell, int signChangeThreshold, int undefinedThreshold,
               CellDescriptor& probe) {
  BlockCells cells;
  OctreeNode* nb[26];
  cell->fillNeighbours(nb);
  for (int k = 0; k < 27; ++k) {
    OctreeNode* c = k == 13 ? cell : nb[k < 13 ? k : k - 1];
    cells.cell[k] = c && c->level == cell->level ? c : nullptr;
  }
  // Most band cells sit inside a complete block: when the 27 cells hold all
  // their corners, defined, every block vertex is one of them, so no corner
  // sees an undefined vertex and none can pass the threshold.
  if (undefinedThreshold >= 0) {
    bool complete = true;
    for (int k = 0; k < 27 && complete; ++k) {
      const OctreeNode* c = cells.cell[k];
      if (!c) {
        complete = false;
        break;
      }
      for (int j = 0; j < 8 && complete; ++j) complete = c->cornerValue(j) && !isUndefined(*c->cornerValue(j));
    }
    if (complete) return false;
  }
  return isRimBlock(readVertexBlock(octree, cells, probe), signChangeThreshold, undefinedThreshold);
}

void findRims(NarrowBand& band, int signChangeThreshold, int undefinedThreshold) {
  Octree& octree = *band.octree;
  // The test only reads the tree, so the cells are tested on threads and
  // marked afterwards in the band's own order.
  const std::vector<OctreeNode*> cells(band.bandNodes.begin(), band.bandNodes.end());
  std::vector<uint8_t> rim(cells.size(), 0);
  const int threads = resolveThreads(0);
  std::vector<CellDescriptor*> probes;
  for (int w = 0; w < threads; ++w) probes.push_back(octree.descriptorPool->pop());
  parallelFor(cells.size(), threads, 512, [&](size_t begin, size_t end, int worker) {
    CellDescriptor& probe = *probes[static_cast<size_t>(worker)];
    for (size_t i = begin; i < end; ++i)
      rim[i] = isRimCell(octree, cells[i], signChangeThreshold, undefinedThreshold, probe) ? 1 : 0;
  });
  for (CellDescriptor* probe : probes) octree.descriptorPool->push(probe);
  int count = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!rim[i]) continue;
    cells[i]->boundary = 1;
    band.boundaryNodes.insert(cells[i]);
    ++count;
  }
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

namespace {

void replaceRimIndex(NarrowBand& band, Vector3D* positions, int filled) {
  // The old index reads the old array until it is gone.
  delete band.boundaryIndex;
  delete[] band.boundaryPositions;
  band.boundaryPositions = positions;
  band.boundaryIndex = new NeighbourHood(band.boundaryPositions, filled, 10);
}

}  // namespace

void buildRimIndex(NarrowBand& band) {
  const int n = band.boundaryCount > 0 ? band.boundaryCount : 0;
  Vector3D* positions = new Vector3D[static_cast<size_t>(n)];
  int filled = 0;
  for (OctreeNode* cell : band.bandNodes) {
    if (filled >= n) break;
    if (cell->boundary) cell->getNormalisedPosition(positions[filled++], *band.octree);
  }
  replaceRimIndex(band, positions, filled);
}

void buildRimIndex(NarrowBand& band, const std::vector<OctreeNode*>& rims) {
  Vector3D* positions = new Vector3D[rims.size()];
  for (size_t k = 0; k < rims.size(); ++k) rims[k]->getNormalisedPosition(positions[k], *band.octree);
  replaceRimIndex(band, positions, int(rims.size()));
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
