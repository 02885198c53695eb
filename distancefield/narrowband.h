#pragma once
// The finest cells of a grid (the narrow band) and the node sets that the
// diffusion stages keep beside it. The operators themselves are declared in
// diffusion/ (smoothing.h, rims.h, expansion.h, holefilling.h, filter.h);
// the members below of the same names forward to them and need vm_diffusion.

#include "distancefield/octree.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

// A set of the nodes of one octree in NodeOrder, kept as a sorted vector of
// node numbers (OctreeNode::id, 4 bytes an entry). Insertions out of order
// wait in a tail that the next read sorts in, so a read of a set just grown
// must not race with another read; settle() before sharing it.
class NodeSet {
public:
  using value_type = OctreeNode*;
  // Random access over the nodes in order; it answers nodes, not references.
  class const_iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = OctreeNode*;
    using difference_type = std::ptrdiff_t;
    using pointer = OctreeNode* const*;
    using reference = OctreeNode*;

    const_iterator() = default;
    const_iterator(const uint32_t* at, const Octree* tree) : at(at), tree(tree) {}
    OctreeNode* operator*() const { return tree->nodeAt(*at); }
    OctreeNode* operator[](difference_type i) const { return tree->nodeAt(at[i]); }
    const_iterator& operator++() { ++at; return *this; }
    const_iterator operator++(int) { const_iterator o = *this; ++at; return o; }
    const_iterator& operator--() { --at; return *this; }
    const_iterator operator--(int) { const_iterator o = *this; --at; return o; }
    const_iterator& operator+=(difference_type n) { at += n; return *this; }
    const_iterator& operator-=(difference_type n) { at -= n; return *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at - b.at; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at == b.at; }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a.at != b.at; }
    friend bool operator<(const const_iterator& a, const const_iterator& b) { return a.at < b.at; }
    friend bool operator>(const const_iterator& a, const const_iterator& b) { return a.at > b.at; }
    friend bool operator<=(const const_iterator& a, const const_iterator& b) { return a.at <= b.at; }
    friend bool operator>=(const const_iterator& a, const const_iterator& b) { return a.at >= b.at; }

  private:
    const uint32_t* at = nullptr;
    const Octree* tree = nullptr;
  };
  using iterator = const_iterator;

  void insert(OctreeNode* n) {
    const uint32_t id = take(n);
    if (sorted == items.size() && !items.empty() && items.back() == id) return;  // the last one again
    // Grown by an eighth, not doubled: the band is the largest set.
    if (items.size() == items.capacity()) items.reserve(items.size() + items.size() / 8 + 64);
    if (sorted == items.size() && (items.empty() || less(items.back(), id))) ++sorted;
    items.push_back(id);
    // Growth walks insert the same cells many times: the tail stays at most
    // as long as the sorted part, so each entry is merged about twice.
    if (items.size() - sorted > std::max<size_t>(sorted, 65536)) settle();
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  // Room for n entries in all, and an insertion that leaves the order to the
  // next read: for filling a large set at once without copies of it.
  void reserve(size_t n) { items.reserve(n); }
  void insertUnordered(OctreeNode* n) { items.push_back(take(n)); }
  void clear() {
    items.clear();
    sorted = 0;
    tree = nullptr;
  }
  void settle() const {
    if (sorted == items.size()) return;
    const auto mid = items.begin() + std::ptrdiff_t(sorted);
    auto order = [this](uint32_t a, uint32_t b) { return less(a, b); };
    sortTail(mid);
    std::inplace_merge(items.begin(), mid, items.end(), order);
    // A node inserted twice; two nodes of one tree never have the same key.
    items.erase(std::unique(items.begin(), items.end()), items.end());
    sorted = items.size();
  }
  const_iterator begin() const { settle(); return const_iterator(items.data(), tree); }
  const_iterator end() const { settle(); return const_iterator(items.data() + items.size(), tree); }
  size_t size() const { settle(); return items.size(); }
  bool empty() const { return items.empty(); }
  size_t count(const OctreeNode* n) const {
    settle();
    if (items.empty() || &n->tree() != tree) return 0;
    const uint64_t k = NodeOrder::key(n);
    auto it = std::lower_bound(items.begin(), items.end(), k,
                               [this](uint32_t a, uint64_t key) { return NodeOrder::key(tree->nodeAt(a)) < key; });
    return it != items.end() && *it == n->id() ? 1 : 0;
  }
  bool operator==(const NodeSet& o) const {
    settle();
    o.settle();
    return items == o.items && (items.empty() || tree == o.tree);
  }
  bool operator!=(const NodeSet& o) const { return !(*this == o); }
  size_t bytes() const { return items.capacity() * sizeof(uint32_t); }

private:
  uint32_t take(OctreeNode* n) {
    if (!tree) tree = &n->tree();
    else if (&n->tree() != tree) qFatal("a node set holds the nodes of one octree");
    return n->id();
  }
  bool less(uint32_t a, uint32_t b) const { return NodeOrder::key(tree->nodeAt(a)) < NodeOrder::key(tree->nodeAt(b)); }
  // Sorts [from, end) of items: a long tail by keys read once (a comparison
  // that reads two nodes misses the cache on a set of a million), a short one
  // in place. Equal keys are one node, so the order is the same either way.
  void sortTail(std::vector<uint32_t>::iterator from) const {
    const size_t n = size_t(items.end() - from);
    if (n < 4096) {
      std::sort(from, items.end(), [this](uint32_t a, uint32_t b) { return less(a, b); });
      return;
    }
    std::vector<std::pair<uint64_t, uint32_t>> keyed(n);
    for (size_t i = 0; i < n; ++i) keyed[i] = {NodeOrder::key(tree->nodeAt(from[std::ptrdiff_t(i)])), from[std::ptrdiff_t(i)]};
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < n; ++i) from[std::ptrdiff_t(i)] = keyed[i].second;
  }

  mutable std::vector<uint32_t> items;
  mutable size_t sorted = 0;  // items before this are sorted and distinct
  const Octree* tree = nullptr;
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
