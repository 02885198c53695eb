#pragma once
// The two halves of gathering a cell's vertex block: finding the 3x3x3
// same-level cells around it, which depends only on the tree, and reading the
// values through them. Runs that do not change the tree may find the cells
// once and read them every iteration.

#include "distancefield/narrowband.h"

// Cell k = (ex+1) + 3(ey+1) + 9(ez+1) of the block; 13 is the cell itself,
// null where no cell of its level exists.
struct BlockCells {
  OctreeNode* cell[27];
};

BlockCells findBlockCells(const Octree& octree, OctreeNode* cell);

// The block of cell[13]; probe takes the last point location's leaf.
VertexBlock readVertexBlock(const Octree& octree, const BlockCells& cells, CellDescriptor& probe);
