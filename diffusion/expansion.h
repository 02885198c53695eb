#pragma once
// Growth of the finest level into the holes next to their rims. New vertices
// are left undefined: hole filling diffuses values into them.

#include "distancefield/narrowband.h"

#include <QString>

struct ExpansionParams {
  int size = 10;  //!< 1..100: the widest hole to close, finest cells
};

bool checkExpansionParams(const ExpansionParams& params, QString* error = nullptr);

// Adds every finest cell within (size + 1) / 2 cells of a rim cell, on each
// axis, to the band and to band.expansionNodes, creating the cells that do
// not exist. False with *error when the size is out of range.
bool expandHoles(NarrowBand& band, const ExpansionParams& params, QString* error = nullptr);

// The node of level rootLevel - depth at the code (x, y, z) below start (of
// level childLevel + 1), creating the missing nodes on the way; the result
// is flagged as boundary.
OctreeNode* findOrCreateLeaf(Octree& octree, OctreeNode* start, int childLevel, uint16_t x, uint16_t y, uint16_t z);
