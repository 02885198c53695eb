#pragma once
// Weighted principal-component plane through the k nearest neighbours of a
// point: the projection direction of the MLS projector.
//
// The normal's sign is whatever the eigen-solver returns; orienting it is the
// caller's business. One object is meant to be reused for many points: it
// keeps its work storage between fits so that repeated fits do not allocate.

#include "host/vector3d.h"

#include <memory>

class NeighbourHood;

class LocalPlane {
public:
  LocalPlane();
  ~LocalPlane();
  LocalPlane(const LocalPlane&) = delete;
  LocalPlane& operator=(const LocalPlane&) = delete;

  /// @brief Forgets the last fit: normal (0, 0, 0), not valid. Centroid,
  /// offset and eigenvalues keep their values.
  void reset();

  /// @brief Fits the plane to the k nearest neighbours of point, with the
  /// Gaussian width H = one third of the squared distance to the k-th one.
  /// Does nothing when hood is null. Leaves the neighbourhood set to k
  /// neighbours of point.
  void compute(NeighbourHood* hood, const Vector3D& point, unsigned k);

  /// @brief The plane fit with a given width.
  /// @param H  squared length; neighbour j weighs exp(-|p_j - point|^2 / H)
  /// A null hood, H = 0 or a total weight of 0 or NaN ends the fit early with the
  /// normal (0, 0, 0) and isValid() false; nothing is reported.
  void fit(NeighbourHood* hood, const Vector3D& point, unsigned k, float H);

  /// @brief Unit normal, or (0, 0, 0) after reset or a fit that stopped early.
  Vector3D getPlaneNormal() const { return normal; }
  /// @brief The plane is normal . x + offset = 0.
  float getPlaneOffset() const { return offset; }
  /// @brief Weighted mean of the neighbour positions.
  Vector3D getCentroid() const { return centroid; }
  /// @brief Eigenvalue i of the weighted scatter matrix, smallest first.
  float getEigenvalue(int i) const { return eigenvalues[i]; }
  bool isValid() const { return valid; }

private:
  // The fit over the neighbourhood's current query of point.
  void fitQueried(NeighbourHood* hood, const Vector3D& point, unsigned k, float H);

  Vector3D normal;
  Vector3D centroid;
  float offset = 0.0f;
  float eigenvalues[3] = {0.0f, 0.0f, 0.0f};
  bool valid = false;

  // Work storage, grown on demand and kept for the next fit.
  struct Work;
  std::unique_ptr<Work> work;
};
