#pragma once
// Node counts of an octree per depth, and their log lines.

#include "distancefield/octree.h"

#include <vector>

class OctreeStatistics : public OctreeVisitor {
public:
  OctreeStatistics();
  ~OctreeStatistics() override;
  bool compute(Octree& t);
  bool visit(CellDescriptor& d) override;
  virtual void print();
  virtual void printDepth(int depth);
  virtual void clear();

  Octree* octree = nullptr;
  int total = 0;
  std::vector<int> leafCounts;      // per depth
  std::vector<int> interiorCounts;  // per depth
};
