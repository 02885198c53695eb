#include "mls/mlsprojector.h"

#include "host/neighbourhood.h"
#include "mls/localplane.h"
#include "mls/minimizebrent.h"
#include "mls/weightedfit.h"

#include <gsl/gsl_errno.h>

#include <cmath>

namespace {

// Monomials of the height field, in coefficient order. The quartic layout is
// its five quartic terms followed by the cubic one, so both end with x, y and
// 1: the slopes and the height at the origin sit at m-3, m-2, m-1.
void cubicRow(double x, double y, double* row) {
  row[0] = x * x * x;
  row[1] = y * y * y;
  row[2] = x * x;
  row[3] = x * x * y;
  row[4] = y * y;
  row[5] = x * y * y;
  row[6] = x * y;
  row[7] = x;
  row[8] = y;
  row[9] = 1.0;
}

void quarticRow(double x, double y, double* row) {
  row[0] = x * x * x * x;
  row[1] = x * x * x * y;
  row[2] = x * x * y * y;
  row[3] = x * y * y * y;
  row[4] = y * y * y * y;
  cubicRow(x, y, row + 5);
}

// GSL's default handler aborts; a fit that fails here only leaves a surfel
// less well placed, so errors are reported through status codes for the run.
class GslErrorsAsStatus {
public:
  GslErrorsAsStatus() : previous(gsl_set_error_handler_off()) {}
  ~GslErrorsAsStatus() { gsl_set_error_handler(previous); }
  GslErrorsAsStatus(const GslErrorsAsStatus&) = delete;
  GslErrorsAsStatus& operator=(const GslErrorsAsStatus&) = delete;

private:
  gsl_error_handler_t* previous;
};

// First axis of the local frame, perpendicular to the unit direction n.
// Formed in double: for a tiny non-zero n.z its float length squared would
// overflow and the axis collapse to zero (or to NaN).
Vector3D firstFrameAxis(const Vector3D& n) {
  if (n.z == 0.0f) return Vector3D(0.0f, 0.0f, 1.0f);
  const double z = -(static_cast<double>(n.x) + static_cast<double>(n.y)) / static_cast<double>(n.z);
  const double length = std::sqrt(2.0 + z * z);
  return Vector3D(static_cast<float>(1.0 / length), static_cast<float>(1.0 / length), static_cast<float>(z / length));
}

// Gaussian weight of a squared length over the width; with a zero width
// every neighbour sits on the point and all count alike.
inline double gaussWeight(double squaredLength, double width) {
  return width > 0.0 ? std::exp(-squaredLength / width) : 1.0;
}

}  // namespace

MLSProjector::MLSProjector(NeighbourHood* hood, int surfelCount, const Vector3D* positions, const Vector3D* normals,
                           Vector3D* projectedPositions, Vector3D* projectedNormals, const MLSSettings& settings)
    : neighbourHood(hood),
      neighbourCount(settings.neighbourCount),
      surfelCount(surfelCount),
      positions(positions),
      normals(normals),
      projectedPositions(projectedPositions),
      projectedNormals(projectedNormals),
      polynomialDegree(settings.polynomialDegree),
      approximation(settings.approximation),
      adjustNormals(settings.adjustNormals),
      recalculateNormals(settings.recalculateNormals) {}

void MLSProjector::projectAll() {
  size_t m;
  if (polynomialDegree == 4) {
    m = 15;
  } else {
    polynomialDegree = 3;
    m = 10;
  }
  if (neighbourCount < static_cast<int>(m)) neighbourCount = static_cast<int>(m);
  if (!neighbourHood || surfelCount <= 0) return;
  const int k = neighbourCount;
  const size_t rows = static_cast<size_t>(k);
  neighbourHood->setNofNeighbours(k);

  GslErrorsAsStatus errorsAsStatus;
  // Same k and m for every surfel, so one set of fit storage serves the run.
  WeightedFit fit(rows, m);
  LocalPlane plane;

  for (int i = 0; i < surfelCount; ++i) {
    const Vector3D r = positions[i];
    plane.reset();
    Vector3D n;
    // Whether the neighbourhood already holds the k neighbours of r.
    bool queried = false;
    if (recalculateNormals) {
      plane.compute(neighbourHood, r, static_cast<unsigned>(k));
      queried = true;
      n = plane.getPlaneNormal();
    } else {
      n = normals[i];
    }
    // A stored normal need not have unit length; heights and the step along
    // n must not scale with it.
    const float length = n.getLength();
    if (length != 0.0f) n = n / length;
    const bool finite = std::isfinite(length) && isFinite(r);

    if (!approximation && finite) {
      lineSearch(r, n);
      queried = true;
    }

    if (Vector3D::dotProduct(normals[i], n) < 0.0f) n = -n;
    referenceNormal = n;

    if (length == 0.0f || !finite) {
      // No direction to project along (failed plane fit, zero or NaN normal),
      // or no position to project.
      keepSurfel(i);
      continue;
    }

    // Local frame; (u, v, n) is left-handed: u x v = -n.
    const Vector3D u = firstFrameAxis(n);
    Vector3D v = Vector3D::crossProduct(u, n);
    const float vLength = v.getLength();
    if (vLength != 0.0f) v = v / vLength;

    if (!queried) neighbourHood->setSourcePoint(r);
    // Width as a squared length, the same as the plane fit's: the weights are
    // ratios of squared lengths and do not depend on the unit of the model.
    const double H = neighbourHood->getSquaredDistance(k - 1) * (1.0 / 3.0);
    for (int j = 0; j < k; ++j) {
      const Vector3D d = neighbourHood->getNeighbourPosition(j) - r;
      const float x = Vector3D::dotProduct(d, u);
      const float y = Vector3D::dotProduct(d, v);
      const float z = Vector3D::dotProduct(d, n);
      double* row = fit.designRow(static_cast<size_t>(j));
      if (m == 15)
        quarticRow(x, y, row);
      else
        cubicRow(x, y, row);
      const double dLength = std::sqrt(Vector3D::dotProduct(d, d));
      fit.setObservation(static_cast<size_t>(j), z, gaussWeight(dLength * dLength, H));
    }
    // Weights that overflow to NaN (coordinates near the float range) leave
    // no solution.
    if (!fit.solve()) {
      keepSurfel(i);
      continue;
    }

    const float height = static_cast<float>(fit.coefficient(m - 1));
    // Normal of the height field z = a x + b y + ... at the origin.
    const float a = static_cast<float>(fit.coefficient(m - 3));
    const float b = static_cast<float>(fit.coefficient(m - 2));
    projectedPositions[i] = r + height * n;
    if (adjustNormals) {
      Vector3D N = n - a * u - b * v;
      const float nLength = N.getLength();
      if (nLength != 0.0f) N = N / nLength;
      projectedNormals[i] = N;
    }
  }
}

void MLSProjector::keepSurfel(int i) {
  projectedPositions[i] = positions[i];
  if (adjustNormals) projectedNormals[i] = normals[i];
}

void MLSProjector::lineSearch(const Vector3D& point, const Vector3D& direction) {
  referencePoint = point;
  referenceNormal = direction;
  referenceOffset = 0.0f;
  neighbourHood->setNofNeighbours(neighbourCount);
  // The objective reads this query for every t: the point does not change
  // during the search, so neither do its neighbours.
  neighbourHood->setSourcePoint(point);
  gaussWidth = static_cast<float>(neighbourHood->getSquaredDistance(neighbourCount - 1) * (1.0 / 3.0));
  cacheValid = false;
  float offset = 0.0f;
  referenceOffset = minimizeBrent(
      -gaussWidth / 2.0f, 0.0f, gaussWidth / 2.0f, [this](float t) { return lineObjective(t); },
      [this](float t) { return lineDerivative(t); }, 0.0002f, offset);
}

float MLSProjector::lineObjective(float t) const {
  double value = 0.0, derivative = 0.0;
  evaluateLine(t, value, derivative);
  // Brent asks for the derivative at each point right after the value.
  cachedOffset = t;
  cachedDerivative = static_cast<float>(derivative);
  cacheValid = true;
  return static_cast<float>(value);
}

float MLSProjector::lineDerivative(float t) const {
  if (cacheValid && t == cachedOffset) return cachedDerivative;
  double value = 0.0, derivative = 0.0;
  evaluateLine(t, value, derivative);
  return static_cast<float>(derivative);
}

void MLSProjector::evaluateLine(float t, double& value, double& derivative) const {
  const Vector3D shifted = referencePoint + t * referenceNormal;
  const double s = referenceNormal.getSquaredLength();
  value = 0.0;
  derivative = 0.0;
  for (int j = 0; j < neighbourCount; ++j) {
    const Vector3D q = neighbourHood->getNeighbourPosition(j) - shifted;
    const double h = Vector3D::dotProduct(q, referenceNormal);
    const double w = gaussWeight(q.getSquaredLength(), gaussWidth);
    // dh/dt = -|n|^2 and d|q|^2/dt = -2h.
    const double dw = gaussWidth > 0.0f ? w * 2.0 * h / gaussWidth : 0.0;
    value += h * h * w;
    derivative += -2.0 * h * s * w + h * h * dw;
  }
}
