// The growth of the finest level into the holes next to their rims.

#include "diffusion/expansion.h"

#include "diffusion/paramcheck.h"

namespace {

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
    if (child->hasCorner(g)) continue;
    for (int p = 0; p < 7; ++p) {
      const OctreeNode* n = nb[CornerSharingNeighbours[g][p]];
      if (!n) continue;
      const int gn = CornerSharingCorners[g][p];
      if (n->hasCorner(gn)) {
        child->shareCorner(g, *n, gn);
        break;
      }
    }
    if (!child->hasCorner(g)) {
      child->setCorner(g, octree.allocateCorner(UndefinedValue));
      allShared = false;
    }
  }
  child->complete = allShared ? 1 : 0;
  delete[] nb;
}

}  // namespace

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
        if (node->parent()) {
          child->shareCorner(c, *node, c);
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

void NarrowBand::expand(int expansionSize) { ::expand(*this, expansionSize); }
OctreeNode* NarrowBand::findOrCreateLeaf(OctreeNode* start, int childLevel, uint16_t x, uint16_t y, uint16_t z) {
  return ::findOrCreateLeaf(*octree, start, childLevel, x, y, z);
}
