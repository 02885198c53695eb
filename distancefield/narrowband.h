#pragma once
// The finest cells of a grid (the narrow band) and the node sets that the
// diffusion stages keep beside it. The operators themselves are declared in
// diffusion/ (smoothing.h, rims.h, expansion.h, holefilling.h, filter.h);
// the members below of the same names forward to them and need vm_diffusion.

#include "distancefield/octree.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class NeighbourHood;

// The 4x4x4 vertex values around one finest cell: entry a + 4b + 16c.
struct VertexBlock {
  float v[64];
};

// Orders nodes by (level, z, y, x): walks over a node set then visit the
// same cells in the same order in every run, wherever the nodes were
// allocated.
struct NodeOrder {
  static uint64_t key(const OctreeNode* n) {
    return (uint64_t(uint16_t(n->level)) << 48) | (uint64_t(n->z) << 32) | (uint64_t(n->y) << 16) | uint64_t(n->x);
  }
  bool operator()(const OctreeNode* a, const OctreeNode* b) const { return key(a) < key(b); }
};

// A set of nodes in NodeOrder, kept as a sorted vector. Insertions out of
// order wait in a tail that the next read sorts in, so a read of a set just
// grown must not race with another read; settle() before sharing it.
class NodeSet {
public:
  using value_type = OctreeNode*;
  using const_iterator = std::vector<OctreeNode*>::const_iterator;
  using iterator = const_iterator;

  void insert(OctreeNode* n) {
    if (sorted == items.size() && !items.empty() && !NodeOrder()(n, items.back()) && !NodeOrder()(items.back(), n))
      return;  // the last one again
    // Grown by an eighth, not doubled: the band is the largest set.
    if (items.size() == items.capacity()) items.reserve(items.size() + items.size() / 8 + 64);
    if (sorted == items.size() && (items.empty() || NodeOrder()(items.back(), n))) ++sorted;
    items.push_back(n);
    // Growth walks insert the same cells many times: the tail stays at most
    // as long as the sorted part, so each entry is merged about twice.
    if (items.size() - sorted > std::max<size_t>(sorted, 65536)) settle();
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  // The set becomes nodes (any order, repeats allowed), sorted in place:
  // no second array while it is made.
  void assign(std::vector<OctreeNode*>&& nodes) {
    items = std::move(nodes);
    sorted = 0;
    settle();
  }
  void clear() {
    items.clear();
    sorted = 0;
  }
  void settle() const {
    if (sorted == items.size()) return;
    const auto mid = items.begin() + std::ptrdiff_t(sorted);
    std::sort(mid, items.end(), NodeOrder());
    std::inplace_merge(items.begin(), mid, items.end(), NodeOrder());
    // A node inserted twice; two nodes of one tree never have the same key.
    items.erase(std::unique(items.begin(), items.end()), items.end());
    sorted = items.size();
  }
  const_iterator begin() const { settle(); return items.cbegin(); }
  const_iterator end() const { settle(); return items.cend(); }
  size_t size() const { settle(); return items.size(); }
  bool empty() const { return items.empty(); }
  size_t count(const OctreeNode* n) const {
    settle();
    return std::binary_search(items.begin(), items.end(), const_cast<OctreeNode*>(n), NodeOrder()) ? 1 : 0;
  }
  bool operator==(const NodeSet& o) const {
    settle();
    o.settle();
    return items == o.items;
  }
  bool operator!=(const NodeSet& o) const { return !(*this == o); }
  size_t bytes() const { return items.capacity() * sizeof(OctreeNode*); }

private:
  mutable std::vector<OctreeNode*> items;
  mutable size_t sorted = 0;  // items before this are sorted and distinct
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
