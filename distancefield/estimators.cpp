#include "distancefield/estimators.h"

#include "distancefield/octree.h"

#include "host/neighbourhood.h"

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

// Buffers of the two fits, allocated once per estimator instead of per corner.
struct DistanceEstimatorWork {
  gsl_matrix* a = gsl_matrix_alloc(4, 4);
  gsl_matrix* v = gsl_matrix_alloc(4, 4);
  gsl_vector* s = gsl_vector_alloc(4);
  gsl_vector* svWork = gsl_vector_alloc(4);
  gsl_vector* b = gsl_vector_alloc(4);
  gsl_vector* x = gsl_vector_alloc(4);
  gsl_matrix* covariance = gsl_matrix_alloc(3, 3);
  gsl_matrix* eigenvectors = gsl_matrix_alloc(3, 3);
  gsl_vector* eigenvalues = gsl_vector_alloc(3);
  gsl_eigen_symmv_workspace* eigenWork = gsl_eigen_symmv_alloc(3);

  ~DistanceEstimatorWork() {
    gsl_eigen_symmv_free(eigenWork);
    gsl_vector_free(eigenvalues);
    gsl_matrix_free(eigenvectors);
    gsl_matrix_free(covariance);
    gsl_vector_free(x);
    gsl_vector_free(b);
    gsl_vector_free(svWork);
    gsl_vector_free(s);
    gsl_matrix_free(v);
    gsl_matrix_free(a);
  }
};

// Written by whichever sharer meets a point first; every sharer would write
// the same bits, so the order of the threads does not matter. The flag is
// released after the three components.
struct DistanceEstimatorCache {
  explicit DistanceEstimatorCache(int count)
      : tangentNormal(new std::atomic<float>[3 * static_cast<size_t>(count)]),
        tangentCached(new std::atomic<uint8_t>[static_cast<size_t>(count)]),
        count(count) {
    for (int i = 0; i < count; ++i) tangentCached[i].store(0, std::memory_order_relaxed);
  }

  // Made on first use: most fields never ask for the next point.
  std::atomic<int>* nextIndices() {
    std::call_once(nextMade, [this] {
      nextIndex.reset(new std::atomic<int>[static_cast<size_t>(count)]);
      for (int i = 0; i < count; ++i) nextIndex[i].store(-1, std::memory_order_relaxed);
    });
    return nextIndex.get();
  }

  std::unique_ptr<std::atomic<float>[]> tangentNormal;
  std::unique_ptr<std::atomic<uint8_t>[]> tangentCached;  // valid when tangentK matches
  std::unique_ptr<std::atomic<int>[]> nextIndex;
  std::once_flag nextMade;
  int count;
  // The k of the cached normals; the first sharer to meet another k clears
  // them, the others wait for it.
  std::atomic<int> tangentK{-1};
  std::mutex reset;
  bool rimNormals = false;  // set before the first estimate
  bool ownNormals = false;  // likewise
};

namespace {

bool usableNormal(const Vector3D& n) {
  const float len = n.getLength();
  return len >= 0.9f && len <= 1.1f;
}

Vector3D unitOrZero(const Vector3D& v) {
  const float len = v.getLength();
  return len != 0.0f ? v / len : v;
}

}  // namespace

DistanceEstimator::DistanceEstimator(const Vector3D* positions, const Vector3D* normals, int count,
                                     NeighbourHood& neighbourhood)
    : positions(positions),
      normals(normals),
      count(std::max(count, 0)),
      neighbourhood(neighbourhood),
      cache(std::make_shared<DistanceEstimatorCache>(this->count)),
      work(new DistanceEstimatorWork) {}

DistanceEstimator::DistanceEstimator(const DistanceEstimator& other, NeighbourHood& neighbourhood)
    : positions(other.positions),
      normals(other.normals),
      count(other.count),
      neighbourhood(neighbourhood),
      cache(other.cache),
      work(new DistanceEstimatorWork) {}

DistanceEstimator::~DistanceEstimator() { delete work; }

int DistanceEstimator::nearest(const Vector3D& p, int k) {
  neighbourhood.setNofNeighbours(k);
  if (k == 1 && lastNearest >= 0) {
    // Corners come in walk order, so the last answer lies close by: no point
    // beyond it can be the nearest, and the search need not look there. The
    // margin covers the tree's own rounding of the same distance.
    const Vector3D d = p - positions[lastNearest];
    const float bound = (d.x * d.x + d.y * d.y + d.z * d.z) * 1.0001f + 1e-30f;
    neighbourhood.setSourcePointWithin(p, bound);
  } else {
    neighbourhood.setSourcePoint(p);
  }
  const int i = neighbourhood.getNeighbourPositionIndex(0);  // -1 when nothing is found (p not finite)
  if (k == 1 && i >= 0) lastNearest = i;
  return i;
}

float DistanceEstimator::spread(int k) const {
  const Vector3D p0 = neighbourhood.getNeighbourPosition(0);
  const Vector3D pk = neighbourhood.getNeighbourPosition(k - 1);
  return (pk - p0).getLength() / 3.0f;
}

float DistanceEstimator::estimate(DistanceMethod method, const Vector3D& p, int k, float halfSize) {
  if (count <= k) method = NextPoint;
  switch (method) {
    case TangentPlane: return estimateTangentPlane(p, k);
    case WeightedLeastSquares: return estimateWeightedLeastSquares(p, k);
    case OptimizedWeightedLeastSquares: return estimateOptimizedWeightedLeastSquares(p, k, halfSize);
    case NextPoint: break;
  }
  return estimateNextPoint(p);
}

float DistanceEstimator::estimateTangentPlane(const Vector3D& p, int k) {
  if (count == 0) return UndefinedValue;
  k = std::clamp(k, 1, count);
  // One or two points span no plane: the host's normal would be an arbitrary
  // axis or an arbitrary turn about their line.
  if (k < 3) return estimateNextPoint(p);
  // Only the nearest point is read for p; the plane belongs to p0 alone.
  const int i0 = nearest(p, 1);
  if (i0 < 0) return UndefinedValue;
  const Vector3D p0 = positions[i0];
  DistanceEstimatorCache& c = *cache;
  if (c.tangentK.load(std::memory_order_acquire) != k) {
    std::lock_guard<std::mutex> lock(c.reset);
    if (c.tangentK.load(std::memory_order_relaxed) != k) {
      for (int i = 0; i < c.count; ++i) c.tangentCached[i].store(0, std::memory_order_relaxed);
      c.tangentK.store(k, std::memory_order_release);
    }
  }
  std::atomic<float>* cached = &c.tangentNormal[3 * static_cast<size_t>(i0)];
  if (!c.tangentCached[i0].load(std::memory_order_acquire)) {
    neighbourhood.setNofNeighbours(k);
    neighbourhood.setSourcePoint(p0);
    Vector3D n = neighbourhood.computeNormal();
    int reversed = 0;
    for (int i = 0; i < k; ++i)
      if (Vector3D::dotProduct(n, normals[neighbourhood.getNeighbourPositionIndex(i)]) < 0.0f) ++reversed;
    if (reversed > k / 2) n = -n;
    if (c.rimNormals || c.ownNormals) n = ownNormal(i0, n, k);
    for (int a = 0; a < 3; ++a) cached[a].store(n[a], std::memory_order_relaxed);
    c.tangentCached[i0].store(1, std::memory_order_release);
  }
  const Vector3D normal(cached[0].load(std::memory_order_relaxed), cached[1].load(std::memory_order_relaxed),
                   cached[2].load(std::memory_order_relaxed));
  return Vector3D::dotProduct(normal, p - p0);
}

bool DistanceEstimator::beginFit(const Vector3D& p, int& k, Vector3D& p0, Vector3D& u, float& s2,
                                 float& fallback) {
  fallback = UndefinedValue;
  if (count == 0) return false;
  k = std::clamp(k, 1, count);
  if (nearest(p, k) < 0) return false;
  p0 = neighbourhood.getNeighbourPosition(0);
  u = unitOrZero(p - p0);
  const float sigma = spread(k);
  s2 = 2.0f * sigma * sigma;
  if (!(s2 > 0.0f)) {
    fallback = estimateNextPoint(p);
    return false;
  }
  neighbourhood.setNofNeighbours(k);
  neighbourhood.setSourcePoint(p0);
  return true;
}

float DistanceEstimator::estimateWeightedLeastSquares(const Vector3D& p, int k) {
  Vector3D p0, u;
  float s2 = 0.0f, fallback = 0.0f;
  if (!beginFit(p, k, p0, u, s2, fallback)) return fallback;

  // Weighted centroid and mean normal, relative to p0 so that a cloud far
  // from the origin keeps its precision.
  double weightSum = 0.0, mean[3] = {0.0, 0.0, 0.0};
  Vector3D meanNormal;
  for (int i = 0; i < k; ++i) {
    const Vector3D& ni = normals[neighbourhood.getNeighbourPositionIndex(i)];
    if (!usableNormal(ni)) continue;
    const Vector3D d = neighbourhood.getNeighbourPosition(i) - p0;
    const double w = std::exp(-static_cast<double>(d.getSquaredLength()) / s2);
    weightSum += w;
    for (int a = 0; a < 3; ++a) mean[a] += w * d[a];
    meanNormal += static_cast<float>(w) * ni;
  }
  const float sign = Vector3D::dotProduct(unitOrZero(meanNormal), u) >= 0.0f ? 1.0f : -1.0f;
  if (!(weightSum > 0.0)) return sign * (p - p0).getLength();
  for (double& m : mean) m /= weightSum;

  gsl_matrix* c = work->covariance;
  gsl_matrix_set_zero(c);
  for (int i = 0; i < k; ++i) {
    const Vector3D& ni = normals[neighbourhood.getNeighbourPositionIndex(i)];
    if (!usableNormal(ni)) continue;
    const Vector3D d = neighbourhood.getNeighbourPosition(i) - p0;
    const double w = std::exp(-static_cast<double>(d.getSquaredLength()) / s2);
    const double r[3] = {d.x - mean[0], d.y - mean[1], d.z - mean[2]};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) *gsl_matrix_ptr(c, a, b) += w * r[a] * r[b];
  }
  double trace = 0.0;
  for (int a = 0; a < 3; ++a) {
    trace += gsl_matrix_get(c, a, a);
    for (int b = 0; b < 3; ++b)
      if (!std::isfinite(gsl_matrix_get(c, a, b))) return sign * (p - p0).getLength();
  }
  // All usable neighbours at one point: no plane, as for a zero fitted normal.
  if (!(trace > 0.0)) return sign * (p - p0).getLength();
  gsl_eigen_symmv(c, work->eigenvalues, work->eigenvectors, work->eigenWork);
  gsl_eigen_symmv_sort(work->eigenvalues, work->eigenvectors, GSL_EIGEN_SORT_VAL_ASC);
  const double n[3] = {gsl_matrix_get(work->eigenvectors, 0, 0), gsl_matrix_get(work->eigenvectors, 1, 0),
                       gsl_matrix_get(work->eigenvectors, 2, 0)};
  // The plane through the centroid: |n . (p - centroid)|.
  const Vector3D rel = p - p0;
  const double t = n[0] * (rel.x - mean[0]) + n[1] * (rel.y - mean[1]) + n[2] * (rel.z - mean[2]);
  return sign * static_cast<float>(std::fabs(t));
}

float DistanceEstimator::estimateOptimizedWeightedLeastSquares(const Vector3D& p, int k, float halfSize) {
  Vector3D p0, u;
  float s2 = 0.0f, fallback = 0.0f;
  if (!beginFit(p, k, p0, u, s2, fallback)) return fallback;
  const float eps = 0.01f * halfSize;

  // f(q) = c0 + c . (q - p0): the same fit as in world coordinates, better
  // conditioned for clouds far from the origin.
  gsl_matrix* a = work->a;
  gsl_vector* b = work->b;
  gsl_matrix_set_zero(a);
  gsl_vector_set_zero(b);
  auto addSample = [&](const Vector3D& q, float target) {
    const Vector3D d = q - p0;
    const double w = std::exp(-static_cast<double>(d.getSquaredLength()) / s2);
    const double row[4] = {1.0, d.x, d.y, d.z};
    for (int r = 0; r < 4; ++r) {
      for (int col = 0; col < 4; ++col) *gsl_matrix_ptr(a, r, col) += w * row[r] * row[col];
      *gsl_vector_ptr(b, r) += w * target * row[r];
    }
  };
  for (int i = 0; i < k; ++i) {
    const Vector3D& ni = normals[neighbourhood.getNeighbourPositionIndex(i)];
    if (!usableNormal(ni)) continue;
    const Vector3D q = neighbourhood.getNeighbourPosition(i);
    addSample(q + eps * ni, eps);
    addSample(q - eps * ni, -eps);
  }

  double c[4] = {0.0, 0.0, 0.0, 0.0};
  bool finite = true;
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) finite = finite && std::isfinite(gsl_matrix_get(a, r, col));
  if (finite) {
    gsl_linalg_SV_decomp(a, work->v, work->s, work->svWork);
    gsl_linalg_SV_solve(a, work->v, work->s, b, work->x);
    for (int r = 0; r < 4; ++r) c[r] = gsl_vector_get(work->x, r);
  }
  const double len = std::sqrt(c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
  if (len != 0.0 && std::isfinite(len))
    for (double& ci : c) ci /= len;
  else
    c[0] = c[1] = c[2] = c[3] = 0.0;

  Vector3D n(static_cast<float>(c[1]), static_cast<float>(c[2]), static_cast<float>(c[3]));
  float t;
  if (c[1] == 0.0 && c[2] == 0.0 && c[3] == 0.0) {
    t = (p - p0).getLength();
  } else {
    const Vector3D rel = p - p0;
    double f = c[0] + c[1] * rel.x + c[2] * rel.y + c[3] * rel.z;
    // Turn the normal toward p; the distance then follows it.
    if (Vector3D::dotProduct(u, n) < 0.0f) {
      n = -n;
      f = -f;
    }
    t = static_cast<float>(f);
  }
  int reversed = 0;
  for (int i = 0; i < k; ++i)
    if (Vector3D::dotProduct(n, normals[neighbourhood.getNeighbourPositionIndex(i)]) < 0.0f) ++reversed;
  return reversed > k / 2 ? -t : t;
}

void DistanceEstimator::reserveNextPoint() { cache->nextIndices(); }

void DistanceEstimator::setRimNormals(bool on) { cache->rimNormals = on; }
void DistanceEstimator::setOwnNormals(bool on) { cache->ownNormals = on; }

Vector3D DistanceEstimator::ownNormal(int i0, const Vector3D& n, int k) {
  const Vector3D p0 = positions[i0];
  Vector3D centre;
  float reach = 0.0f;
  for (int i = 0; i < k; ++i) {
    const Vector3D d = neighbourhood.getNeighbourPosition(i) - p0;
    centre += d;
    reach = std::max(reach, d.getLength());
  }
  centre = centre / static_cast<float>(k);
  // Inside the scan the neighbours' centre lies within about a tenth of the
  // reach of the point; at a rim it lies over 0.4 inside. At 0.3 about one
  // interior point in 15 takes its own normal too; with a fitted rim normal
  // 0.12 to 0.3 gave the same hole rms on the torus, 0.4 a tenth more.
  const Vector3D along = centre - Vector3D::dotProduct(centre, n) * n;
  const bool rim = reach > 0.0f && along.getLength() > 0.3f * reach;
  if (rim ? !cache->rimNormals : !cache->ownNormals) return n;
  const Vector3D& own = normals[i0];
  if (!usableNormal(own)) return n;
  const Vector3D o = unitOrZero(own);
  const float turn = Vector3D::dotProduct(o, n);
  // Over 45 degrees off the plane is no turn of a smooth surface over one
  // neighbourhood but a stray normal: the plane stays. Inside, where the
  // plane is fitted over neighbours all round, a scanned normal and the fit
  // agree within a few degrees, and 8 or more is a stray's.
  if (std::fabs(turn) < (rim ? 0.7071f : 0.99f)) return n;
  return turn >= 0.0f ? o : -o;
}

float DistanceEstimator::estimateNextPoint(const Vector3D& p) {
  if (count == 0) return UndefinedValue;
  const int i0 = nearest(p, 1);
  if (i0 < 0) return UndefinedValue;
  std::atomic<int>* nextIndex = cache->nextIndices();
  int j = nextIndex[i0].load(std::memory_order_relaxed);
  if (j < 0) {
    // A duplicate of p0 with a lower index answers for it.
    neighbourhood.setSourcePoint(positions[i0]);
    j = neighbourhood.getNeighbourPositionIndex(0);
    nextIndex[i0].store(j, std::memory_order_relaxed);
  }
  const Vector3D v = p - positions[j];
  const float dist = v.getLength();
  return Vector3D::dotProduct(v, normals[j]) >= 0.0f ? dist : -dist;
}
