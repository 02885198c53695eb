// The 26 neighbours of a cell, found from its location codes and the parent
// and child links alone, integer operations only: the block of parent-size
// cells around the cell is found one level up, recursively, and each entry
// is then one step down.

#include "distancefield/octree.h"

const int CornerSharingNeighbours[8][7] = {
    {0, 1, 3, 4, 9, 10, 12},     {1, 2, 4, 5, 10, 11, 13},    {3, 4, 6, 7, 12, 14, 15},
    {4, 5, 7, 8, 13, 15, 16},    {9, 10, 12, 17, 18, 20, 21}, {10, 11, 13, 18, 19, 21, 22},
    {12, 14, 15, 20, 21, 23, 24}, {13, 15, 16, 21, 22, 24, 25},
};

const int CornerSharingCorners[8][7] = {
    {7, 6, 5, 4, 3, 2, 1}, {7, 6, 5, 4, 3, 2, 0}, {7, 6, 5, 4, 3, 1, 0}, {7, 6, 5, 4, 2, 1, 0},
    {7, 6, 5, 3, 2, 1, 0}, {7, 6, 4, 3, 2, 1, 0}, {7, 5, 4, 3, 2, 1, 0}, {6, 5, 4, 3, 2, 1, 0},
};

namespace {

// Fills out[m], for every m whose bits lie in mask, with the cell of node's
// level (or the coarser leaf on its path, or null outside the root) that
// lies one step from node on each axis a with bit a of m set, towards the
// positive side where bit a of side is set. out[0] is node itself.
// Only the steps that leave the parent go up a level, so the walk up stops
// as soon as every step stays inside an ancestor.
void stepBlock(OctreeNode* node, int side, int mask, OctreeNode* out[8]) {
  out[0] = node;
  if (mask == 0) return;
  OctreeNode* parent = node->parent();
  if (!parent) {
    for (int m = 1; m < 8; ++m)
      if ((m & mask) == m) out[m] = nullptr;
    return;
  }
  const int octant = node->octant();
  // A step leaves the parent when it goes to the side the node already is on.
  const int leaving = mask & ~(octant ^ side) & 7;
  OctreeNode* up[8];
  stepBlock(parent, side, leaving, up);
  for (int m = 1; m < 8; ++m) {
    if ((m & mask) != m) continue;
    OctreeNode* cell = up[m & leaving];
    if (cell && cell->children && cell->level == parent->level) cell = cell->children[octant ^ m];
    out[m] = cell;
  }
}

}  // namespace

OctreeNode** OctreeNode::getNeighbours(const Octree&) const {
  OctreeNode** result = new OctreeNode*[26];
  fillNeighbours(result);
  return result;
}

void OctreeNode::fillNeighbours(OctreeNode* result[26]) const {
  OctreeNode* const parent = this->parent();
  if (!parent) {
    for (int i = 0; i < 26; ++i) result[i] = nullptr;
    return;
  }
  // The 3x3x3 block around the node lies in the parent and the parent's
  // neighbours on the node's own side: one 2x2x2 block of parent-size cells.
  const int octant = this->octant();
  OctreeNode* block[8];
  stepBlock(parent, octant, 7, block);
  const int parentLevel = parent->level;
  int index = 0;
  for (int dz = -1; dz <= 1; ++dz) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        // Position in parent-size cells: 0 or 1 inside the parent, -1 or 2 outside.
        const int tx = (octant & 1) + dx, ty = ((octant >> 1) & 1) + dy, tz = ((octant >> 2) & 1) + dz;
        const int m = ((tx & ~1) ? 1 : 0) | ((ty & ~1) ? 2 : 0) | ((tz & ~1) ? 4 : 0);
        OctreeNode* cell = block[m];
        if (cell && cell->children && cell->level == parentLevel)
          cell = cell->children[(tx & 1) | ((ty & 1) << 1) | ((tz & 1) << 2)];
        result[index++] = cell;
      }
    }
  }
}

OctreeNode** OctreeNode::getSameLevelNeighbours(const Octree& t) const {
  OctreeNode** result = getNeighbours(t);
  for (int i = 0; i < 26; ++i)
    if (result[i] && result[i]->level != level) result[i] = nullptr;
  return result;
}
