#include "host/neighbourhood.h"

#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct PositionSource {
  const Vector3D* points = nullptr;
  size_t count = 0;

  size_t kdtree_get_point_count() const { return count; }
  float kdtree_get_pt(uint32_t i, size_t dim) const {
    const Vector3D& p = points[i];
    return dim == 0 ? p.x : (dim == 1 ? p.y : p.z);
  }
  template <class BBox>
  bool kdtree_get_bbox(BBox&) const { return false; }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, PositionSource, float, uint32_t>,
                                                 PositionSource, 3, uint32_t>;

// The tree's own metric, so that fallback answers compare like its answers.
float squaredDistanceOf(const Vector3D& a, const Vector3D& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

// The tree sees only finite points: a NaN or infinite coordinate would spoil
// the split bounds and hide sound points. After the build the points are
// copied in the tree's own order, so that a leaf scans contiguous memory
// rather than jumping through the caller's array; arrayIndex maps a tree id
// back to the caller's index, and then lists the non-finite points.
struct NeighbourHood::Index {
  PositionSource source;
  std::vector<Vector3D> ordered;
  std::vector<int> arrayIndex;
  Tree tree;

  Index(const Vector3D* positions, int count)
      : tree(3, source, nanoflann::KDTreeSingleIndexAdaptorParams(12, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex)) {
    std::vector<Vector3D> finitePoints;
    std::vector<int> finiteIndex;
    source.points = positions;
    source.count = static_cast<size_t>(count);
    if (!std::all_of(positions, positions + count, isFinite)) {
      for (int i = 0; i < count; ++i)
        if (isFinite(positions[i])) {
          finitePoints.push_back(positions[i]);
          finiteIndex.push_back(i);
        }
      source.points = finitePoints.data();
      source.count = finitePoints.size();
    }
    arrayIndex.reserve(static_cast<size_t>(count));
    if (source.count > 0) {
      tree.buildIndex();
      ordered.resize(source.count);
      arrayIndex.resize(source.count);
      for (size_t i = 0; i < source.count; ++i) {
        const uint32_t id = tree.vAcc[i];
        ordered[i] = source.points[id];
        arrayIndex[i] = finiteIndex.empty() ? static_cast<int>(id) : finiteIndex[id];
        tree.vAcc[i] = static_cast<uint32_t>(i);
      }
      source.points = ordered.data();
    }
    if (source.count < static_cast<size_t>(count))
      for (int i = 0; i < count; ++i)
        if (!isFinite(positions[i])) arrayIndex.push_back(i);
  }

  int size() const { return static_cast<int>(source.count); }
};

namespace {

// Keeps the k best by (squared distance, array index). nanoflann only offers a
// point when its distance is strictly below worstDist(), so a full set answers
// just above its worst distance to still see the ties and settle them by index.
template <class Found>
class TieBreakingResultSet {
public:
  TieBreakingResultSet(Found* buffer, int capacity, const int* arrayIndex,
                       float bound = std::numeric_limits<float>::infinity())
      : found(buffer), capacity(capacity), arrayIndex(arrayIndex), bound(bound) {}

  int size() const { return count; }
  bool full() const { return count == capacity; }

  // Asked at every tree node, so the bound is kept up to date by addPoint.
  float worstDist() const { return bound; }

  bool addPoint(float dist, uint32_t id) {
    const int index = arrayIndex[id];
    if (count == capacity && !before(dist, index, found[capacity - 1])) return true;
    int i = count < capacity ? count++ : capacity - 1;
    for (; i > 0 && before(dist, index, found[i - 1]); --i) found[i] = found[i - 1];
    found[i].index = index;
    found[i].slot = static_cast<int>(id);
    found[i].squaredDistance = dist;
    if (count == capacity)
      bound = std::nextafter(found[capacity - 1].squaredDistance, std::numeric_limits<float>::infinity());
    return true;
  }

private:
  static bool before(float dist, int index, const Found& f) {
    return dist < f.squaredDistance || (dist == f.squaredDistance && index < f.index);
  }

  Found* found;
  int capacity;
  const int* arrayIndex;
  int count = 0;
  float bound;
};

}  // namespace

NeighbourHood::NeighbourHood(const Vector3D* positions, int count, int nofNeighbours) {
  setNofNeighbours(nofNeighbours);
  setPositions(positions, count);
}

NeighbourHood::~NeighbourHood() = default;

std::unique_ptr<NeighbourHood> NeighbourHood::share() const {
  std::unique_ptr<NeighbourHood> copy(new NeighbourHood(nullptr, 0, nofNeighbours));
  copy->positions = positions;
  copy->count = count;
  copy->treeSize = treeSize;
  copy->index = index;
  copy->ordered = ordered;
  copy->reserveFound();
  return copy;
}

std::unique_ptr<NeighbourHood> NeighbourHood::shareOver(const Vector3D* other, int otherCount) const {
  if (!other || otherCount != count || !index) return nullptr;
  int finite = 0;
  for (int i = 0; i < otherCount; ++i) finite += isFinite(other[i]);
  if (finite != treeSize) return nullptr;
  for (int t = 0; t < treeSize; ++t)
    if (std::memcmp(&other[index->arrayIndex[static_cast<size_t>(t)]], &ordered[t], sizeof(Vector3D)) != 0)
      return nullptr;
  std::unique_ptr<NeighbourHood> copy = share();
  copy->positions = other;
  return copy;
}

void NeighbourHood::setPositions(const Vector3D* newPositions, int newCount) {
  positions = newPositions;
  count = (newPositions && newCount > 0) ? newCount : 0;
  treeSize = 0;
  nofFound = 0;
  index.reset();
  ordered = nullptr;
  if (count == 0) return;
  index = std::make_shared<const Index>(positions, count);
  treeSize = index->size();
  ordered = index->ordered.data();
  reserveFound();
}

void NeighbourHood::setNofNeighbours(int k) {
  nofNeighbours = k > 0 ? k : 0;
  reserveFound();
  if (nofFound > nofNeighbours) nofFound = nofNeighbours;
}

void NeighbourHood::reserveFound() {
  // Never more than the set holds: a k far above the count must not allocate for k.
  const size_t capacity = static_cast<size_t>(std::min(nofNeighbours, treeSize));
  if (found.size() < capacity) found.resize(capacity);
}

void NeighbourHood::setSourcePoint(const Vector3D& p) {
  nofFound = 0;
  const int capacity = nofNeighbours < treeSize ? nofNeighbours : treeSize;
  if (!index || capacity == 0) return;
  TieBreakingResultSet<Found> result(found.data(), capacity, index->arrayIndex.data());
  const float query[3] = {p.x, p.y, p.z};
  index->tree.findNeighbors(result, query, nanoflann::SearchParams());
  nofFound = result.size();
  // The tree only offers points whose squared distance is below infinity, so a
  // finite query far enough out for the float squares to overflow misses
  // points, or all of them. Rank by the exact distance instead; such queries
  // are rare, a scan is fine.
  if (nofFound < capacity && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) scanFar(p, capacity);
}

void NeighbourHood::setSourcePointWithin(const Vector3D& p, float maxSquaredDistance) {
  if (!(maxSquaredDistance < std::numeric_limits<float>::infinity())) {
    setSourcePoint(p);
    return;
  }
  nofFound = 0;
  const int capacity = nofNeighbours < treeSize ? nofNeighbours : treeSize;
  if (!index || capacity == 0 || !(maxSquaredDistance > 0.0f)) return;
  TieBreakingResultSet<Found> result(found.data(), capacity, index->arrayIndex.data(), maxSquaredDistance);
  const float query[3] = {p.x, p.y, p.z};
  index->tree.findNeighbors(result, query, nanoflann::SearchParams());
  nofFound = result.size();
}

void NeighbourHood::scanFar(const Vector3D& p, int capacity) {
  std::vector<std::tuple<double, int, int>> ranked;
  ranked.reserve(static_cast<size_t>(treeSize));
  for (int t = 0; t < treeSize; ++t) {
    const Vector3D& q = index->ordered[static_cast<size_t>(t)];
    const double dx = double(q.x) - p.x, dy = double(q.y) - p.y, dz = double(q.z) - p.z;
    ranked.emplace_back(dx * dx + dy * dy + dz * dz, index->arrayIndex[static_cast<size_t>(t)], t);
  }
  std::partial_sort(ranked.begin(), ranked.begin() + capacity, ranked.end());
  for (int i = 0; i < capacity; ++i) {
    Found& f = found[static_cast<size_t>(i)];
    f.index = std::get<1>(ranked[static_cast<size_t>(i)]);
    f.slot = std::get<2>(ranked[static_cast<size_t>(i)]);
    f.squaredDistance = squaredDistanceOf(positions[f.index], p);
  }
  nofFound = capacity;
}

const std::vector<int>& NeighbourHood::spatialOrder() const {
  static const std::vector<int> none;
  return index ? index->arrayIndex : none;
}

namespace {

// Cyclic Jacobi rotations on a symmetric 3x3 matrix: a few sweeps reach double
// precision, with no special cases for repeated eigenvalues.
void jacobiEigen(double a[3][3], double values[3], double vectors[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) vectors[r][c] = r == c ? 1.0 : 0.0;
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double diag = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
    if (off <= 1e-30 * diag || off == 0.0) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = vectors[k][p], vkq = vectors[k][q];
          vectors[k][p] = c * vkp - s * vkq;
          vectors[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  for (int i = 0; i < 3; ++i) values[i] = a[i][i];
}

}  // namespace

Vector3D NeighbourHood::computeNormal() const {
  if (nofFound == 0) return Vector3D();
  double mean[3] = {0, 0, 0};
  for (int i = 0; i < nofFound; ++i) {
    const Vector3D& p = ordered[found[static_cast<size_t>(i)].slot];
    mean[0] += p.x; mean[1] += p.y; mean[2] += p.z;
  }
  for (double& m : mean) m /= nofFound;
  double cov[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int i = 0; i < nofFound; ++i) {
    const Vector3D& p = ordered[found[static_cast<size_t>(i)].slot];
    const double d[3] = {p.x - mean[0], p.y - mean[1], p.z - mean[2]};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) cov[r][c] += d[r] * d[c];
  }
  double values[3], vectors[3][3];
  jacobiEigen(cov, values, vectors);
  int order[3] = {0, 1, 2};
  std::sort(order, order + 3, [&values](int i, int j) { return values[i] < values[j]; });
  // The rotations stay orthonormal, so even a set that spans no plane (one or
  // two points, coincident or collinear ones) gets a unit normal: one
  // perpendicular to its line, or an axis. A zero normal would be written into
  // surfels and poison everything that normalises or orients it later.
  const int smallest = order[0];
  Vector3D n(static_cast<float>(vectors[0][smallest]), static_cast<float>(vectors[1][smallest]),
             static_cast<float>(vectors[2][smallest]));
  const float length = n.getLength();
  return length > 0.0f ? n / length : Vector3D();
}
