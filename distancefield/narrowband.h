#pragma once
// The finest cells of a grid (the narrow band) and the node sets that the
// diffusion stages keep beside it.

#include "distancefield/octree.h"

#include <set>

class NeighbourHood;

// The 4x4x4 vertex values around one finest cell: entry a + 4b + 16c.
struct VertexBlock {
  float v[64];
};

class NarrowBand : public OctreeVisitor {
public:
  explicit NarrowBand(Octree* t);
  ~NarrowBand() override;
  NarrowBand(const NarrowBand&) = delete;
  NarrowBand& operator=(const NarrowBand&) = delete;

  // Collects every finest-depth FinestLeaf and logs the count.
  void buildNarrowBand();
  bool visit(CellDescriptor& d) override;

  // Filters (diffusion/filter.cpp).
  VertexBlock gatherVertexBlock(OctreeNode* cell, CellDescriptor& probe) const;
  bool filterVertex(const VertexBlock& block, int corner, float& value) const;

  // Volumetric smoothing (diffusion/smoothing.cpp).
  void smooth(int iterations, float influence);

  // Hole rims and expansion (diffusion/expansion.cpp).
  void findBoundaryNodes(int signChangeThreshold, int undefinedThreshold);
  void buildBoundaryIndex();
  void expand(int expansionSize);
  void clearBoundaryNodes();
  OctreeNode* findOrCreateLeaf(OctreeNode* start, int childLevel, uint16_t x, uint16_t y, uint16_t z);

  // Hole filling (diffusion/holefilling.cpp).
  void fillHoles(int iterations, bool blending, float blendingConstant);
  double blendWeight(OctreeNode* cell);

  int32_t expansionWidth = 0;
  Octree* octree;
  std::set<OctreeNode*> bandNodes;
  std::set<OctreeNode*> boundaryNodes;
  std::set<OctreeNode*> expansionNodes;
  int32_t boundaryCount = 0;
  NeighbourHood* boundaryIndex = nullptr;  // owned
  Vector3D* boundaryPositions = nullptr;   // owned, boundaryCount entries
};
