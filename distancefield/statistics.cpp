/*
 * Counts an octree's leaves and interior nodes by depth and logs the figures. compute resets the
 * counters and passes this object to the tree's traversal, which calls back into visit. The print
 * methods read those counts and the octree pointer that compute stored, so the tree must outlive
 * them.
 */
#include "distancefield/statistics.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

OctreeStatistics::OctreeStatistics() { visitInterior = 1; }

OctreeStatistics::~OctreeStatistics() = default;

bool OctreeStatistics::compute(Octree& t) {
  clear();
  octree = &t;
  // Depths run from 0 to maxDepthReached inclusive, hence one more entry than the maximum.
  const size_t n = static_cast<size_t>(std::max(t.maxDepthReached, 0)) + 1;
  leafCounts.assign(n, 0);
  interiorCounts.assign(n, 0);
  total = 0;
  return t.traverse(*this);
}

bool OctreeStatistics::visit(CellDescriptor& d) {
  ++total;
  const size_t depth = static_cast<size_t>(std::max(d.depth, 0));
  // A tree deeper than maxDepthReached says is still counted.
  if (depth >= leafCounts.size()) {
    leafCounts.resize(depth + 1, 0);
    interiorCounts.resize(depth + 1, 0);
  }
  if (d.node->children)
    ++interiorCounts[depth];
  else
    ++leafCounts[depth];
  return true;
}

void OctreeStatistics::print() {
  if (!octree) return;
  int interior = 0, leaves = 0;
  for (int d = 0; d <= octree->maxDepthReached; ++d) {
    printDepth(d);
    qDebug("%s", "");
  }
  for (int n : interiorCounts) interior += n;
  for (int n : leafCounts) leaves += n;
  qDebug("Maximum depth: %i", octree->maxDepthReached);
  qDebug("Total nodes: %i", total);
  qDebug("Total internal nodes: %i", interior);
  qDebug("Total leaf nodes: %i", leaves);
}

void OctreeStatistics::printDepth(int depth) {
  if (!octree) return;
  const size_t i = static_cast<size_t>(depth);
  const int interior = (depth >= 0 && i < interiorCounts.size()) ? interiorCounts[i] : 0;
  const int leaves = (depth >= 0 && i < leafCounts.size()) ? leafCounts[i] : 0;
  // The cell's edge length: the root spans twice halfSize and each level halves it, so halfSize 1
  // at depth 3 gives 0.25.
  qDebug("Depth: %i %f", depth, std::pow(0.5, depth) * 2.0 * static_cast<double>(octree->halfSize));
  qDebug("Total internal nodes: %i", interior);
  qDebug("Total leaf nodes: %i", leaves);
}

// Leaves total and octree as they are; compute sets both itself.
void OctreeStatistics::clear() {
  leafCounts.clear();
  interiorCounts.clear();
}
