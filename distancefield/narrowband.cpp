#include "distancefield/narrowband.h"

#include "host/neighbourhood.h"

#include <QtGlobal>

NarrowBand::NarrowBand(Octree* t) : octree(t) { visitInterior = 1; }

NarrowBand::~NarrowBand() {
  delete boundaryIndex;
  delete[] boundaryPositions;
}

namespace {

// The finest leaves, counted by a first walk so that the band is made at its
// size: it is the largest node set, and a list grown step by step leaves its
// old copies behind in the heap.
struct FinestLeaves : OctreeVisitor {
  explicit FinestLeaves(int depth) : depth(depth) { visitInterior = 1; }
  bool visit(CellDescriptor& d) override {
    if (d.depth == depth && d.node->state == FinestLeaf) {
      if (set) {
        set->insertUnordered(d.node);
        d.node->inBand = 1;
      } else {
        ++count;
      }
    }
    return true;
  }
  int depth;
  size_t count = 0;
  NodeSet* set = nullptr;
};

}  // namespace

void NarrowBand::buildNarrowBand() {
  if (octree) {
    FinestLeaves leaves(octree->depth);
    octree->traverse(leaves);
    bandNodes.reserve(bandNodes.size() + leaves.count);
    leaves.set = &bandNodes;
    octree->traverse(leaves);
  }
  qDebug("Number of Voxels in narrow band: %i", static_cast<int>(bandNodes.size()));
}

bool NarrowBand::visit(CellDescriptor& d) {
  if (d.depth == octree->depth && d.node->state == FinestLeaf) {
    bandNodes.insert(d.node);
    d.node->inBand = 1;
  }
  return true;
}
