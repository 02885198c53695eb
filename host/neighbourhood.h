#pragma once
// k-nearest-neighbour queries over a position array that the caller owns.

#include "host/vector3d.h"

#include <memory>
#include <vector>

class NeighbourHood {
public:
  // positions must stay alive (and unchanged) until setPositions or destruction.
  NeighbourHood(const Vector3D* positions, int count, int nofNeighbours);
  ~NeighbourHood();
  NeighbourHood(const NeighbourHood&) = delete;
  NeighbourHood& operator=(const NeighbourHood&) = delete;

  // Rebuilds the search structure over a new array.
  void setPositions(const Vector3D* positions, int count);
  void setNofNeighbours(int k);
  int getNofNeighbours() const { return nofNeighbours; }
  // Runs the query. Neighbours come sorted by increasing distance, ties by
  // index; a stored point finds itself first.
  void setSourcePoint(const Vector3D& p);

  // How many neighbours the last query found: min(k, count).
  int getNofFoundNeighbours() const { return static_cast<int>(found.size()); }
  // For i past the found count these answer as the farthest found neighbour;
  // after a query that found nothing, the origin, index -1 and distance 0.
  Vector3D getNeighbourPosition(int i) const;
  int getNeighbourPositionIndex(int i) const;
  float getSquaredDistance(int i) const;

  // Unit normal (smallest principal axis) of the found set; orientation
  // arbitrary; (0, 0, 0) for fewer than three points or a degenerate set.
  Vector3D computeNormal() const;

private:
  struct Index;
  struct Found { int index; float squaredDistance; };
  int clampIndex(int i) const;

  const Vector3D* positions = nullptr;
  int count = 0;
  int nofNeighbours = 10;
  std::unique_ptr<Index> index;
  std::vector<Found> found;
};
