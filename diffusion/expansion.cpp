// Hole rims and the growth of the finest level into the holes next to them.

#include "diffusion/expansion.h"

#include "diffusion/filter.h"
#include "diffusion/filterweights.h"
#include "diffusion/paramcheck.h"
#include "diffusion/rims.h"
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

void expand(NarrowBand& band, int expansionSize) {
  Octree& octree = *band.octree;
  band.expansionWidth = expansionSize;
  const int r = (expansionSize + 1) / 2;
  const int32_t range = int32_t(1) << octree.rootLevel;
  for (OctreeNode* b : band.boundaryNodes) {
    const int32_t t = int32_t(1) << b->level;
    for (int kz = -r; kz <= r; ++kz) {
      const int32_t z = int32_t(b->z) + kz * t;
      if (z < 0 || z >= range) continue;
      for (int ky = -r; ky <= r; ++ky) {
        const int32_t y = int32_t(b->y) + ky * t;
        if (y < 0 || y >= range) continue;
        for (int kx = -r; kx <= r; ++kx) {
          const int32_t x = int32_t(b->x) + kx * t;
          if (x < 0 || x >= range) continue;
          OctreeNode* leaf =
              findOrCreateLeaf(octree, octree.root, octree.rootLevel - 1, uint16_t(x), uint16_t(y), uint16_t(z));
          band.expansionNodes.insert(leaf);
          band.bandNodes.insert(leaf);
        }
      }
    }
  }
  for (OctreeNode* b : band.boundaryNodes) b->complete = 1;
}

// Gives a fresh child the corners that its same-level neighbours already
// hold. Siblings are completed in order, so a sibling met here may still have
// null corners: only a corner that is set can be lent, otherwise the vertex
// gets its own (undefined) cells.
void completeCorners(Octree& octree, OctreeNode* child) {
  OctreeNode** nb = child->getSameLevelNeighbours(octree);
  bool allShared = true;
  for (int g = 0; g < 8; ++g) {
    if (child->cornerValues[g]) continue;
    for (int p = 0; p < 7; ++p) {
      const OctreeNode* n = nb[CornerSharingNeighbours[g][p]];
      if (!n) continue;
      const int gn = CornerSharingCorners[g][p];
      if (n->cornerValues[gn] && n->nextCornerValues[gn]) {
        child->cornerValues[g] = n->cornerValues[gn];
        child->nextCornerValues[g] = n->nextCornerValues[gn];
        break;
      }
    }
    if (!child->cornerValues[g]) {
      child->cornerValues[g] = octree.allocateCorner(UndefinedValue);
      child->nextCornerValues[g] = octree.allocateCorner(UndefinedValue);
      allShared = false;
    }
  }
  child->complete = allShared ? 1 : 0;
  delete[] nb;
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

bool checkExpansionParams(const ExpansionParams& p, QString* error) {
  return paramcheck::inRange(p.size, 1, 100, "expansion size", error);
}

bool expandHoles(NarrowBand& band, const ExpansionParams& params, QString* error) {
  if (!band.octree) return paramcheck::fail(error, "the band has no grid");
  if (!checkExpansionParams(params, error)) return false;
  expand(band, params.size);
  return true;
}

OctreeNode* findOrCreateLeaf(Octree& octree, OctreeNode* start, int childLevel, uint16_t x, uint16_t y, uint16_t z) {
  const int finest = octree.rootLevel - octree.depth;
  OctreeNode* node = start;
  for (int a = childLevel; a >= finest; --a) {
    const int i = octantIndex(x, y, z, a);
    const bool subdivided = !node->children;
    if (subdivided) {
      node->createChildren();
      // A node with children is Interior whatever it was before, so that the
      // grid file finds eight children after it.
      node->state = Interior;
      for (int c = 0; c < 8; ++c) {
        OctreeNode* child = node->children[c];
        // Above the finest level the children that are not on the way stay
        // childless: they are coarse leaves, not interior nodes.
        child->state = a == finest ? FinestLeaf : CoarseLeaf;
        child->complete = 0;
        child->inBand = 0;
        child->boundary = 0;
        if (node->parent) {
          child->cornerValues[c] = node->cornerValues[c];
          child->nextCornerValues[c] = node->nextCornerValues[c];
        }
      }
    }
    OctreeNode* child = node->children[i];
    if (a == finest)
      child->boundary = 1;
    else
      child->state = Interior;
    if (subdivided)
      for (int c = 0; c < 8; ++c) completeCorners(octree, node->children[c]);
    node = child;
  }
  return node;
}

void NarrowBand::findBoundaryNodes(int signChangeThreshold, int undefinedThreshold) {
  findRims(*this, signChangeThreshold, undefinedThreshold);
}
void NarrowBand::buildBoundaryIndex() { buildRimIndex(*this); }
void NarrowBand::expand(int expansionSize) { ::expand(*this, expansionSize); }
void NarrowBand::clearBoundaryNodes() { clearHoleRims(*this); }
OctreeNode* NarrowBand::findOrCreateLeaf(OctreeNode* start, int childLevel, uint16_t x, uint16_t y, uint16_t z) {
  return ::findOrCreateLeaf(*octree, start, childLevel, x, y, z);
}
