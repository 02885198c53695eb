#include "distancefield/narrowband.h"

#include "host/neighbourhood.h"

#include <QtGlobal>

#include <vector>

NarrowBand::NarrowBand(Octree* t) : octree(t) { visitInterior = 1; }

NarrowBand::~NarrowBand() {
  delete boundaryIndex;
  delete[] boundaryPositions;
}

namespace {

// The finest leaves in walk order, into a list sized beforehand: the band is
// the largest node set, and a list grown step by step leaves its old copies
// behind in the heap.
struct FinestLeaves : OctreeVisitor {
  explicit FinestLeaves(int depth) : depth(depth) { visitInterior = 1; }
  bool visit(CellDescriptor& d) override {
    if (d.depth == depth && d.node->state == FinestLeaf) {
      if (nodes) nodes->push_back(d.node);
      else ++count;
    }
    return true;
  }
  int depth;
  size_t count = 0;
  std::vector<OctreeNode*>* nodes = nullptr;
};

}  // namespace

void NarrowBand::buildNarrowBand() {
  if (octree) {
    FinestLeaves leaves(octree->depth);
    octree->traverse(leaves);
    std::vector<OctreeNode*> found;
    found.reserve(leaves.count);
    leaves.nodes = &found;
    octree->traverse(leaves);
    for (OctreeNode* n : found) n->inBand = 1;
    if (bandNodes.empty())
      bandNodes.assign(std::move(found));
    else
      bandNodes.insert(found.begin(), found.end());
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
