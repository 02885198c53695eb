#pragma once
// The finest cells of a grid (the narrow band) and the node sets that the
// diffusion stages keep beside it. The operators themselves are declared in
// diffusion/ (smoothing.h, rims.h, expansion.h, holefilling.h, filter.h);
// the members below of the same names forward to them and need vm_diffusion.

#include "distancefield/octree.h"

#include <set>
#include <tuple>

class NeighbourHood;

// The 4x4x4 vertex values around one finest cell: entry a + 4b + 16c.
struct VertexBlock {
  float v[64];
};

// Orders nodes by (level, z, y, x): walks over a node set then visit the
// same cells in the same order in every run, wherever the nodes were
// allocated.
struct NodeOrder {
  bool operator()(const OctreeNode* a, const OctreeNode* b) const {
    return std::make_tuple(a->level, a->z, a->y, a->x) < std::make_tuple(b->level, b->z, b->y, b->x);
  }
};

using NodeSet = std::set<OctreeNode*, NodeOrder>;

class NarrowBand : public OctreeVisitor {
public:
  explicit NarrowBand(Octree* t);
  ~NarrowBand() override;
  NarrowBand(const NarrowBand&) = delete;
  NarrowBand& operator=(const NarrowBand&) = delete;

  // Collects every finest-depth FinestLeaf and logs the count.
  void buildNarrowBand();
  bool visit(CellDescriptor& d) override;

  // Forwards, unchecked; the filters take octree->filterWeights.
  VertexBlock gatherVertexBlock(OctreeNode* cell, CellDescriptor& probe) const;
  bool filterVertex(const VertexBlock& block, int corner, float& value) const;
  void smooth(int iterations, float influence);
  void findBoundaryNodes(int signChangeThreshold, int undefinedThreshold);
  void buildBoundaryIndex();
  void expand(int expansionSize);
  void clearBoundaryNodes();
  OctreeNode* findOrCreateLeaf(OctreeNode* start, int childLevel, uint16_t x, uint16_t y, uint16_t z);
  void fillHoles(int iterations, bool blending, float blendingConstant);
  double blendWeight(OctreeNode* cell);

  int32_t expansionWidth = 0;  // expansion size of the last expand, finest cells
  Octree* octree;
  NodeSet bandNodes;
  NodeSet boundaryNodes;
  NodeSet expansionNodes;
  int32_t boundaryCount = 0;
  NeighbourHood* boundaryIndex = nullptr;  // owned
  Vector3D* boundaryPositions = nullptr;   // owned, boundaryCount entries, normalised
};
