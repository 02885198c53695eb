/*
 * Estimates surfel normals from its own copy of the positions, using one neighbour search built
 * over them. computeNormal changes that search's source point and sometimes its neighbour count,
 * so calls on the same graph must not overlap.
 */
#include "host/adjacencygraph.h"

#include "host/neighbourhood.h"
#include "host/scene.h"

AdjacencyGraph::AdjacencyGraph(SurfelCollection* collection, int k) : neighbourHood(nullptr) {
  const int n = collection ? collection->getNofSurfels() : 0;
  positions.reserve(static_cast<size_t>(n));
  // Index access walks in collection order without moving the collection's cursor.
  for (int i = 0; i < n; ++i) positions.push_back(collection->getSurfel(i)->getPosition());
  neighbourHood = new NeighbourHood(positions.data(), n, k);
}

AdjacencyGraph::~AdjacencyGraph() { delete neighbourHood; }

Vector3D AdjacencyGraph::computeNormal(int i, int k) {
  // An index out of range gives a default vector instead of a normal.
  if (i < 0 || i >= static_cast<int>(positions.size())) return Vector3D();
  if (k != neighbourHood->getNofNeighbours()) neighbourHood->setNofNeighbours(k);
  neighbourHood->setSourcePoint(positions[static_cast<size_t>(i)]);
  return neighbourHood->computeNormal();
}
