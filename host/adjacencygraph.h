#pragma once
// k-nearest-neighbour graph over a surfel collection, with normal estimation.

#include "host/vector3d.h"

#include <vector>

class SurfelCollection;
class NeighbourHood;

class AdjacencyGraph {
public:
  // Copies the positions in walk order (the collection is not kept) and builds
  // the k-nearest-neighbour search over them.
  AdjacencyGraph(SurfelCollection* collection, int k);
  ~AdjacencyGraph();
  AdjacencyGraph(const AdjacencyGraph&) = delete;
  AdjacencyGraph& operator=(const AdjacencyGraph&) = delete;

  // Unit PCA normal of the i-th surfel and its k nearest neighbours (itself
  // included); orientation arbitrary.
  Vector3D computeNormal(int i, int k);

private:
  std::vector<Vector3D> positions;
  NeighbourHood* neighbourHood;
};
