#pragma once
// Moves points onto local polynomial height fields fitted by weighted least
// squares to their k nearest neighbours (moving least squares).
//
// Every point is projected against the input arrays as they were; results go
// to separate arrays. The fit objects are created once per run and reused for
// every point.

#include "host/vector3d.h"

class NeighbourHood;

/// Settings of one projection run.
struct MLSSettings {
  int neighbourCount = 40;         //!< neighbours per fit; raised to the coefficient count when smaller
  int polynomialDegree = 3;        //!< 3: cubic, 10 coefficients; 4: quartic, 15; any other value counts as 3
  bool approximation = false;      //!< off: a line search along the direction runs per point (time only)
  bool recalculateNormals = true;  //!< direction from a LocalPlane fit instead of the stored normal
  bool adjustNormals = true;       //!< write normals of the fitted height fields
};

class MLSProjector {
public:
  /// @param hood        k-nearest-neighbour structure over positions (borrowed)
  /// @param surfelCount number of points n
  /// @param positions, normals  input arrays of n entries (borrowed)
  /// @param projectedPositions  output, n entries
  /// @param projectedNormals    output, n entries; written only with adjustNormals (may then be null otherwise)
  MLSProjector(NeighbourHood* hood, int surfelCount, const Vector3D* positions, const Vector3D* normals,
               Vector3D* projectedPositions, Vector3D* projectedNormals, const MLSSettings& settings);

  /// @brief Projects every point. A point that has no usable direction (a
  /// failed plane fit, a zero or non-finite stored normal), a non-finite
  /// position or a fit without finite coefficients keeps its position and its
  /// stored normal.
  void projectAll();

  /// @brief Neighbours per fit (after projectAll: raised to the coefficient count).
  int getNeighbourCount() const { return neighbourCount; }
  /// @brief 3 or 4 after projectAll.
  int getPolynomialDegree() const { return polynomialDegree; }
  /// @brief Minimum value of the last line search.
  float getReferenceOffset() const { return referenceOffset; }

  /// @brief Line-search objective at the offset t along the current direction:
  /// the weighted squared heights of the neighbours above the shifted point.
  float lineObjective(float t) const;
  /// @brief Derivative of lineObjective with respect to t.
  float lineDerivative(float t) const;

private:
  // Result for a surfel that cannot be projected: its input unchanged.
  void keepSurfel(int i);
  void lineSearch(const Vector3D& point, const Vector3D& direction);
  // Objective and derivative at t in one pass over the neighbours.
  void evaluateLine(float t, double& value, double& derivative) const;

  NeighbourHood* neighbourHood;
  int neighbourCount;
  int surfelCount;
  const Vector3D* positions;
  const Vector3D* normals;
  Vector3D* projectedPositions;
  Vector3D* projectedNormals;
  int polynomialDegree;
  bool approximation;
  bool adjustNormals;
  bool recalculateNormals;
  Vector3D referencePoint;
  Vector3D referenceNormal;
  float gaussWidth = 0.0f;
  float referenceOffset = 0.0f;
  // The derivative computed along with the last objective value.
  mutable float cachedOffset = 0.0f;
  mutable float cachedDerivative = 0.0f;
  mutable bool cacheValid = false;
};
