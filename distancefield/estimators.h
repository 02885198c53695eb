#pragma once
// Signed distance from a grid point to the surface sampled by an oriented
// point cloud: tangent plane, weighted least squares, optimized weighted least
// squares and next point. Positive on the side the input normals point to.
//
// The estimator borrows the cloud and a neighbourhood over it; both must stay
// alive and unchanged while it is used. The tangent plane and next point
// results of a nearest point depend on that point alone and are cached.
// Estimators made from one another share those caches and may run on
// different threads at once, each with its own neighbourhood, as long as
// they all use the same k.

#include "host/vector3d.h"

#include <cstdint>
#include <memory>
#include <vector>

enum DistanceMethod : int32_t {
  TangentPlane = 0,
  WeightedLeastSquares = 1,
  OptimizedWeightedLeastSquares = 2,
  NextPoint = 3
};

class NeighbourHood;
struct DistanceEstimatorWork;
struct DistanceEstimatorCache;

class DistanceEstimator {
public:
  // positions, normals: count entries each, the cloud the neighbourhood was
  // built over (same order).
  DistanceEstimator(const Vector3D* positions, const Vector3D* normals, int count, NeighbourHood& neighbourhood);
  // Same cloud and caches as other, queries through neighbourhood (one over
  // the same points, e.g. other's neighbourhood's share()).
  DistanceEstimator(const DistanceEstimator& other, NeighbourHood& neighbourhood);
  ~DistanceEstimator();
  DistanceEstimator(const DistanceEstimator&) = delete;
  DistanceEstimator& operator=(const DistanceEstimator&) = delete;

  // The estimate of method at world point p with k neighbours (k >= 1).
  // halfSize: half edge (world) of the cell whose corner p is; only the
  // optimized least squares fit uses it, for its off-surface offset.
  // Clouds of no more than k points, and corners whose k-th neighbour
  // coincides with the nearest point (no spread to weight by), fall back to
  // next point.
  float estimate(DistanceMethod method, const Vector3D& p, int k, float halfSize);

  // Host tangent-plane normal of p0's k neighbours, turned toward the
  // majority of their input normals; next point for k < 3 (no plane). With
  // rim normals on, see setRimNormals.
  float estimateTangentPlane(const Vector3D& p, int k);
  // Weighted principal-component plane of the nearest point's neighbours;
  // sign from their Gaussian-weighted mean normal.
  float estimateWeightedLeastSquares(const Vector3D& p, int k);
  // Linear fit to samples offset by +-0.01 * halfSize along the normals.
  float estimateOptimizedWeightedLeastSquares(const Vector3D& p, int k, float halfSize);
  // Distance to the nearest input point, signed by its normal.
  float estimateNextPoint(const Vector3D& p);
  // Makes the next-point cache (4 bytes a point) now, on this thread; without
  // it the first next-point estimate makes it.
  void reserveNextPoint();
  // Off by default. On: where p0's neighbours lie to one side of it (their
  // centre over 0.3 of the k-th neighbour's distance off p0 along their
  // plane: a hole's rim, the scan's edge), the tangent plane's normal is
  // p0's own input normal (turned as the plane's), not their plane's, which
  // is the normal of a point a neighbourhood's radius inside and tilts the
  // planes that the band carries past the rim with the surface's turn. An
  // own normal that is not usable or lies over 45 degrees off their plane
  // keeps the plane. Shared with the estimators made from this one; set it
  // before the first estimate.
  void setRimNormals(bool on);
  // Off by default. On: away from a rim too, the tangent plane's normal is
  // p0's own input normal where that lies within 8 degrees of their plane's:
  // on a clean scan the scanner's normal is exact where the fit over k
  // neighbours on a curved surface is not. Set before the first estimate.
  void setOwnNormals(bool on);

private:
  // Index of the nearest input point to p, leaving the neighbourhood set to k.
  int nearest(const Vector3D& p, int k);
  // Point i0's own normal where rim or own normals apply (neighbourhood
  // holding its k neighbours), or n, their plane's.
  Vector3D ownNormal(int i0, const Vector3D& n, int k);
  // Sigma of the Gaussian weights for source p (k neighbours queried):
  // distance from the nearest to the k-th neighbour over 3.
  float spread(int k) const;
  // Start of both least-squares fits: clamps k to the cloud, finds the
  // nearest point p0, the unit direction u from p0 to p and the width
  // s2 = 2 sigma^2, and leaves p0's k neighbours queried. False with the
  // value to answer instead: undefined when nothing is found, next point
  // when the neighbours have no spread.
  bool beginFit(const Vector3D& p, int& k, Vector3D& p0, Vector3D& u, float& s2, float& fallback);

  const Vector3D* positions;
  const Vector3D* normals;
  int count;
  NeighbourHood& neighbourhood;

  // Per input point: oriented tangent normal and own nearest point.
  std::shared_ptr<DistanceEstimatorCache> cache;

  DistanceEstimatorWork* work;  // GSL buffers, allocated once
  // The last nearest point found: its distance bounds the next search.
  int lastNearest = -1;
};
