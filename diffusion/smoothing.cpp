// Volumetric smoothing of the narrow band's distance field, in place.

#include "diffusion/filterweights.h"
#include "distancefield/narrowband.h"

void NarrowBand::smooth(int iterations, float influence) {
  if (iterations <= 0) return;
  CellDescriptor* probe = octree->descriptorPool->pop();
  for (int it = 0; it < iterations; ++it) {
    // Filter everything first so that each iteration reads only the values
    // from before it.
    for (OctreeNode* cell : bandNodes) {
      const VertexBlock block = gatherVertexBlock(cell, *probe);
      for (int j = 0; j < 8; ++j) {
        float value;
        if (cell->nextCornerValues[j] && filterVertex(block, j, value)) *cell->nextCornerValues[j] = value;
      }
    }
    // Shared vertices are blended once per cell that has them, on purpose:
    // a vertex of m band cells moves m steps towards its filtered value.
    for (OctreeNode* cell : bandNodes) {
      int counted = 0;
      for (int j = 0; j < 8; ++j) {
        if (!cell->nextCornerValues[j] || !cell->cornerValues[j]) continue;
        const float c = *cell->nextCornerValues[j];
        if (isUndefined(c)) continue;
        float& v = *cell->cornerValues[j];
        v = isUndefined(v) ? c : (1.0f - influence) * v + influence * c;
        ++counted;
      }
      cell->complete = counted == 8 ? 1 : 0;
    }
  }
  octree->descriptorPool->push(probe);
}
