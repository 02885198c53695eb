// Hole rims and the growth of the finest level into the holes next to them.
//
// New vertices are left undefined: hole filling diffuses values into them.

#include "diffusion/filterweights.h"
#include "diffusion/vertexblock.h"
#include "distancefield/narrowband.h"
#include "distancefield/parallel.h"
#include "host/neighbourhood.h"

#include <QtGlobal>

#include <cstdint>
#include <vector>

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
      for (int j = 0; j < 8 && complete; ++j) complete = c->cornerValues[j] && !isUndefined(*c->cornerValues[j]);
    }
    if (complete) return false;
  }
  const VertexBlock block = readVertexBlock(octree, cells, probe);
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

}  // namespace

void NarrowBand::findBoundaryNodes(int signChangeThreshold, int undefinedThreshold) {
  // The test only reads the tree, so the cells are tested on threads and
  // marked afterwards in the band's own order.
  const std::vector<OctreeNode*> cells(bandNodes.begin(), bandNodes.end());
  std::vector<uint8_t> rim(cells.size(), 0);
  const int threads = resolveThreads(0);
  std::vector<CellDescriptor*> probes;
  for (int w = 0; w < threads; ++w) probes.push_back(octree->descriptorPool->pop());
  parallelFor(cells.size(), threads, 512, [&](size_t begin, size_t end, int worker) {
    CellDescriptor& probe = *probes[static_cast<size_t>(worker)];
    for (size_t i = begin; i < end; ++i)
      rim[i] = isRimCell(*octree, cells[i], signChangeThreshold, undefinedThreshold, probe) ? 1 : 0;
  });
  for (CellDescriptor* probe : probes) octree->descriptorPool->push(probe);
  int count = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!rim[i]) continue;
    cells[i]->boundary = 1;
    boundaryNodes.insert(cells[i]);
    ++count;
  }
  boundaryCount = count;
  qDebug("Boundary nodes: %i", count);
  buildBoundaryIndex();
}

void NarrowBand::buildBoundaryIndex() {
  const int n = boundaryCount > 0 ? boundaryCount : 0;
  Vector3D* positions = new Vector3D[static_cast<size_t>(n)];
  int filled = 0;
  for (OctreeNode* cell : bandNodes) {
    if (filled >= n) break;
    if (cell->boundary) cell->getNormalisedPosition(positions[filled++], *octree);
  }
  // The old index reads the old array until it is gone.
  delete boundaryIndex;
  delete[] boundaryPositions;
  boundaryPositions = positions;
  boundaryIndex = new NeighbourHood(boundaryPositions, filled, 10);
}

void NarrowBand::expand(int expansionSize) {
  expansionWidth = expansionSize;
  const int r = (expansionSize + 1) / 2;
  const int32_t range = int32_t(1) << octree->rootLevel;
  for (OctreeNode* b : boundaryNodes) {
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
          OctreeNode* leaf = findOrCreateLeaf(octree->root, octree->rootLevel - 1, uint16_t(x), uint16_t(y), uint16_t(z));
          expansionNodes.insert(leaf);
          bandNodes.insert(leaf);
        }
      }
    }
  }
  for (OctreeNode* b : boundaryNodes) b->complete = 1;
}

void NarrowBand::clearBoundaryNodes() {
  for (OctreeNode* cell : bandNodes) {
    if (!cell->boundary) continue;
    cell->boundary = 0;
    cell->inBand = 1;
  }
  boundaryNodes.clear();
  expansionNodes.clear();
}

namespace {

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

OctreeNode* NarrowBand::findOrCreateLeaf(OctreeNode* start, int childLevel, uint16_t x, uint16_t y, uint16_t z) {
  const int finest = octree->rootLevel - octree->depth;
  OctreeNode* node = start;
  for (int a = childLevel; a >= finest; --a) {
    const int i = ((x >> a) & 1) + 2 * ((y >> a) & 1) + 4 * ((z >> a) & 1);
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
      for (int c = 0; c < 8; ++c) completeCorners(*octree, node->children[c]);
    node = child;
  }
  return node;
}
