// Filling the cells that expansion added by diffusing the known distances
// into them, optionally blended into the band's own values near the rims.

#include "diffusion/filterweights.h"
#include "diffusion/vertexblock.h"
#include "host/neighbourhood.h"

#include <vector>

void NarrowBand::fillHoles(int iterations, bool blending, float blendingConstant) {
  if (iterations <= 0) return;
  CellDescriptor* probe = octree->descriptorPool->pop();

  // The weight depends on the cell alone and nothing it depends on changes
  // here, so it is asked once per cell for the whole run, and only where it
  // is used: cells of the band proper.
  std::vector<double> weights;
  if (blending) {
    weights.reserve(expansionNodes.size());
    for (OctreeNode* cell : expansionNodes) weights.push_back(cell->inBand ? blendWeight(cell) : 0.0);
  }

  // The tree does not change here, so each cell's block neighbours are found
  // once for all iterations.
  std::vector<BlockCells> blocks;
  if (iterations > 1) {
    blocks.reserve(expansionNodes.size());
    for (OctreeNode* cell : expansionNodes) blocks.push_back(findBlockCells(*octree, cell));
  }

  for (int it = 0; it < iterations; ++it) {
    size_t index = 0;
    for (OctreeNode* cell : expansionNodes) {
      const VertexBlock block =
          blocks.empty() ? gatherVertexBlock(cell, *probe) : readVertexBlock(*octree, blocks[index++], *probe);
      for (int j = 0; j < 8; ++j) {
        float value;
        if (cell->nextCornerValues[j] && filterVertex(block, j, value)) *cell->nextCornerValues[j] = value;
      }
    }
    index = 0;
    for (OctreeNode* cell : expansionNodes) {
      const double fraction = blending ? blendingConstant * weights[index++] : 0.0;
      for (int j = 0; j < 8; ++j) {
        if (!cell->nextCornerValues[j] || !cell->cornerValues[j]) continue;
        const float e = *cell->nextCornerValues[j];
        if (isUndefined(e)) continue;
        float& v = *cell->cornerValues[j];
        if (blending && cell->inBand && !isUndefined(v))
          v = static_cast<float>(fraction * e + (1.0 - fraction) * v);
        else
          v = e;
      }
      // Set even when a corner is still undefined, so extraction closes the hole.
      cell->complete = 1;
    }
  }
  octree->descriptorPool->push(probe);
}

double NarrowBand::blendWeight(OctreeNode* cell) {
  // Without any rim position there is nothing to be near: no blending.
  if (!boundaryIndex || boundaryCount <= 0) return 0.0;
  Vector3D p;
  cell->getNormalisedPosition(p, *octree);
  boundaryIndex->setNofNeighbours(1);
  boundaryIndex->setSourcePoint(p);
  if (boundaryIndex->getNofFoundNeighbours() < 1) return 0.0;
  const Vector3D n = boundaryIndex->getNeighbourPosition(0);
  const float r = 2.0f * octree->halfSize;
  const double d = (p * r - n * r).getLength();
  const double w = double(expansionWidth) * octree->cellSize[octree->depth];
  if (!(d < w)) return 0.0;
  const double s = d / w;
  const double f = 0.1 * s * s - 1.0;
  return f * f;
}
