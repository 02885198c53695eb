#pragma once
// k-nearest-neighbour queries over a position array that the caller owns.
//
// Backed by a k-d tree built once per setPositions; a query allocates nothing
// (only one so far out that its float squares overflow scans a copy).
// Results are exact and deterministic: sorted by (squared distance, index), so
// among points at equal distance the lower index wins, also at the k-th place.
// Memory: the tree keeps its own copy of the points with their indices (16
// bytes each) and about 2 bytes of nodes per point; the build needs 4 more.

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

  // A new query object over the same points and search structure, with its own
  // result set: queries on different objects may run on different threads at
  // once. The tree is shared, not copied; it lives while any sharer does, and a
  // later setPositions on either object leaves the other one as it was.
  std::unique_ptr<NeighbourHood> share() const;

  // share() for queries over another array that holds the same points (the
  // same count, and every point bitwise as here, at the same index): a copy
  // of the array may outlive the one the tree was built from. Null when the
  // arrays differ.
  std::unique_ptr<NeighbourHood> shareOver(const Vector3D* positions, int count) const;

  // A search structure over the same points moved to positions (the same
  // count, the same ones finite): the tree keeps its shape and its bounds
  // follow the points, in one pass over them instead of a build. Answers are
  // those of a new tree, bit for bit; queries slow as the points move by more
  // than a leaf's width. Null when the arrays do not match.
  std::unique_ptr<NeighbourHood> refitOver(const Vector3D* positions, int count) const;

  // Rebuilds the search structure over a new array (count < 0 counts as 0).
  void setPositions(const Vector3D* positions, int count);
  // k < 0 counts as 0. Takes effect for the next setSourcePoint.
  void setNofNeighbours(int k);
  int getNofNeighbours() const { return nofNeighbours; }
  // The number of positions given, finite or not.
  size_t size() const { return static_cast<size_t>(count); }
  // Runs the query. Neighbours come sorted by increasing distance, ties by
  // index; a stored point finds itself first (unless an exact duplicate has a
  // lower index). A finite query finds min(k, stored finite points), also when
  // it lies so far out that its squared distances overflow (they answer as
  // infinity); a query point with a NaN or infinite coordinate finds nothing.
  void setSourcePoint(const Vector3D& p);
  // The same query among the points whose squared distance (the tree's float
  // metric) lies below maxSquaredDistance only: fewer found, or none, when
  // the set has fewer within reach; the ones found are the nearest. Cheap for
  // a query far from every point, where the bound prunes the whole tree.
  void setSourcePointWithin(const Vector3D& p, float maxSquaredDistance);

  // Keeps the m nearest of the last query's answer (m >= 0), as a query for
  // m would have found them: one wide query serves a narrower test after it.
  void keepNearest(int m) {
    if (m >= 0 && m < nofFound) nofFound = m;
  }

  // How many neighbours the last query found: min(k, count), where points
  // with a non-finite coordinate do not count (they are never found).
  int getNofFoundNeighbours() const { return nofFound; }
  // For i past the found count these answer as the farthest found neighbour;
  // after a query that found nothing, the origin, index -1 and distance 0.
  Vector3D getNeighbourPosition(int i) const {
    const int j = clampIndex(i);
    return j < 0 ? Vector3D() : ordered[found[static_cast<size_t>(j)].slot];
  }
  int getNeighbourPositionIndex(int i) const {
    const int j = clampIndex(i);
    return j < 0 ? -1 : found[static_cast<size_t>(j)].index;
  }
  // The neighbour's place in spatialOrder() (-1 as above): data the caller
  // copies into that order is read close together by neighbouring queries.
  int getNeighbourSlot(int i) const {
    const int j = clampIndex(i);
    return j < 0 ? -1 : found[static_cast<size_t>(j)].slot;
  }
  float getSquaredDistance(int i) const {
    const int j = clampIndex(i);
    return j < 0 ? 0.0f : found[static_cast<size_t>(j)].squaredDistance;
  }

  // Every stored index once: the finite points in the search structure's own
  // order, so that points close in space come close in the list, then the
  // others by index. Queries for all points run in this order find the tree
  // nodes and the neighbours' data still in cache. Valid until setPositions
  // or destruction.
  const std::vector<int>& spatialOrder() const;

  // Unit normal (smallest principal axis) of the found set; orientation
  // arbitrary. A set that spans no plane still gets a unit vector normal to
  // it; only a query that found nothing answers (0, 0, 0).
  Vector3D computeNormal() const;
  // The same for count points given in the order a query would find them.
  static Vector3D normalOf(const Vector3D* points, int count);

private:
  struct Index;
  // slot: the point's place in the tree's own copy of the points, which a
  // query reads close together, where the caller's array may scatter them.
  struct Found { int index; int slot; float squaredDistance; };
  // A tree cell a query has still to look at, with its squared gaps per axis.
  struct Pending { unsigned node; float gaps[3]; };
  int clampIndex(int i) const {
    if (nofFound == 0) return -1;
    if (i < 0) return 0;
    return i < nofFound ? i : nofFound - 1;
  }
  void scanFar(const Vector3D& p, int capacity);
  void reserveFound();

  const Vector3D* positions = nullptr;
  int count = 0;
  int treeSize = 0;  // the finite points among count
  int nofNeighbours = 10;
  std::shared_ptr<const Index> index;
  const Vector3D* ordered = nullptr;  // the finite points in spatialOrder's order
  std::vector<Found> found;  // min(k, treeSize) entries, reused by every query
  std::vector<Pending> pending;  // the tree's depth in entries, reused likewise
  int nofFound = 0;
};
