/*
 * Replaces the points sharing a voxel by one mean point. thinCloud gives each point a key made
 * from its voxel's three indices and sorts by it, so that a voxel's points become adjacent; merge
 * then walks the runs of equal keys to build a new cloud. The input is only read until that cloud
 * is complete and small enough to take its place. thinningVoxel derives a voxel edge from the same
 * quantile box that places the key grid.
 */
#include "preprocessing/thinning.h"
#include "preprocessing/radixsort.h"

#include "distancefield/distancefield.h"
#include "host/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

bool finite(const Vector3D& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Per-axis 0.1% and 99.9% quantiles of the finite positions, on a stride of
// at most 100000 of them. False when fewer than two are finite.
bool bulkBox(const std::vector<Vector3D>& positions, Vector3D& lo, Vector3D& hi) {
  const size_t stride = std::max<size_t>(1, positions.size() / 100000);
  std::vector<float> axis[3];
  for (size_t i = 0; i < positions.size(); i += stride)
    if (finite(positions[i]))
      for (int a = 0; a < 3; ++a) axis[a].push_back(positions[i][a]);
  const size_t m = axis[0].size();
  if (m < 2) return false;
  // With 100000 samples these are 100 and 99899; under 1000 samples they are the first and last,
  // so the box spans the whole sample.
  const size_t low = m / 1000, high = m - 1 - m / 1000;
  for (int a = 0; a < 3; ++a) {
    std::nth_element(axis[a].begin(), axis[a].begin() + low, axis[a].end());
    lo[a] = axis[a][low];
    std::nth_element(axis[a].begin(), axis[a].begin() + high, axis[a].end());
    hi[a] = axis[a][high];
  }
  return true;
}


constexpr double VoxelsPerAxis = 2097152.0;  // 2^21, the curve's reach
// Three 21-bit indices fill bits 0 to 62, so bit 63 never occurs in a voxel's key.
constexpr uint64_t Alone = 1ull << 63;       // keys of points never merged
constexpr uint64_t PackedAlone = 0xffffffffull;

// The voxel means of the cloud's points in sorted order (key(i), index(i)),
// keys equal to alone never merged. False, out untouched, when there would
// be more than maxShare of the points.
template <typename Key, typename Index>
bool merge(const PointCloud& cloud, size_t n, double maxShare, PointCloud& out, Key key, Index index,
           uint64_t alone) {
  // Counting first lets a refusal happen before anything is written to out: with 1000 points and a
  // share of 0.5, 500 groups pass and 501 do not.
  size_t groups = 0;
  for (size_t i = 0; i < n; ++i)
    if (i == 0 || key(i) != key(i - 1) || key(i) == alone) ++groups;
  if (double(groups) > maxShare * double(n)) return false;
  const bool normals = cloud.hasNormals();
  out.positions.reserve(groups);
  if (normals) out.normals.reserve(groups);
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    if (key(i) != alone)
      while (j < n && key(j) == key(i)) ++j;
    // The sort is stable and starts from index order, so this is the lowest index in the voxel,
    // which makes the fallback normal below well defined.
    const uint32_t first = index(i);
    if (j == i + 1) {
      out.positions.push_back(cloud.positions[first]);
      if (normals) out.normals.push_back(cloud.normals[first]);
      i = j;
      continue;
    }
    double sum[3] = {0.0, 0.0, 0.0}, normal[3] = {0.0, 0.0, 0.0};
    for (size_t k = i; k < j; ++k) {
      const uint32_t m = index(k);
      for (int a = 0; a < 3; ++a) {
        sum[a] += cloud.positions[m][a];
        if (normals) normal[a] += cloud.normals[m][a];
      }
    }
    const double count = double(j - i);
    out.positions.emplace_back(float(sum[0] / count), float(sum[1] / count), float(sum[2] / count));
    if (normals) {
      const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
      // Normals that cancel say nothing of the side: cleaning sorts it out.
      if (length > 1e-3 * count)
        out.normals.emplace_back(float(normal[0] / length), float(normal[1] / length), float(normal[2] / length));
      else
        out.normals.push_back(cloud.normals[first]);
    }
    i = j;
  }
  return true;
}

}  // namespace

// Each step moves the upper part of every group of bits further up and masks off the leftovers,
// until two zeros separate neighbouring bits: 5 (binary 101) becomes 65 (binary 1000001).
uint64_t spreadBits(uint64_t v) {
  v &= 0x1fffff;
  v = (v | v << 32) & 0x1f00000000ffffull;
  v = (v | v << 16) & 0x1f0000ff0000ffull;
  v = (v | v << 8) & 0x100f00f00f00f00full;
  v = (v | v << 4) & 0x10c30c30c30c30c3ull;
  v = (v | v << 2) & 0x1249249249249249ull;
  return v;
}

bool thinCloud(PointCloud& cloud, const ThinningParams& p, ThinningReport& report, QString* error) {
  report = ThinningReport();
  report.input = report.kept = cloud.size();
  report.voxel = p.voxel;
  if (!(p.voxel > 0.0) || !std::isfinite(p.voxel))
    return fail(error, QString("thinning voxel %1 must be a finite number above 0").arg(p.voxel));
  if (!(p.maxShare >= 0.0 && p.maxShare <= 1.0))
    return fail(error, QString("thinning share %1 outside 0..1").arg(p.maxShare));
  if (p.threads < 0 || p.threads > 1024) return fail(error, QString("threads %1 outside 0..1024").arg(p.threads));
  const size_t n = cloud.size();
  Vector3D lo, hi;
  if (n < 2 || !bulkBox(cloud.positions, lo, hi)) return true;

  // The curve starts a million voxels below the bulk, so that everything
  // within that reach of it merges.
  const double start[3] = {lo.x - 0.5 * VoxelsPerAxis * p.voxel, lo.y - 0.5 * VoxelsPerAxis * p.voxel,
                           lo.z - 0.5 * VoxelsPerAxis * p.voxel};
  std::vector<uint64_t> keys(n);
  parallelFor(n, p.threads, 65536, [&](size_t begin, size_t end, int) {
    for (size_t i = begin; i < end; ++i) {
      const Vector3D& q = cloud.positions[i];
      uint64_t key = Alone;
      double v[3];
      bool inside = finite(q);
      for (int a = 0; a < 3 && inside; ++a) {
        // With lo at 0 and a voxel of 0.01, start is -10485.76 and a coordinate of 0.025 lands in
        // voxel 1048578.
        v[a] = std::floor((double(q[a]) - start[a]) / p.voxel);
        // Tested before the cast below, since converting a double outside the integer's range is
        // undefined.
        inside = v[a] >= 0.0 && v[a] < VoxelsPerAxis;
      }
      // x takes bits 0, 3, 6 and so on, y the bits one above and z two above: voxel (1, 1, 0)
      // gives key 3.
      if (inside) key = spreadBits(uint64_t(v[0])) | spreadBits(uint64_t(v[1])) << 1 | spreadBits(uint64_t(v[2])) << 2;
      keys[i] = key;
    }
  });
  // If no point has a voxel, low stays at 2^63 and high at 0; the unsigned difference wraps to
  // 2^63 and the pair branch is taken.
  uint64_t low = Alone, high = 0;
  for (uint64_t k : keys)
    if (k != Alone) {
      low = std::min(low, k);
      high = std::max(high, k);
    }

  PointCloud out;
  out.origin = cloud.origin;
  bool thinned = false;
  // Strictly less, so that no voxel's offset from low can equal PackedAlone.
  if (high - low < PackedAlone && n <= UINT32_MAX) {
    // The keys of a scan span far fewer than 2^32 values: key and index
    // packed in one word, 8 bytes a point where pairs take 16.
    for (size_t i = 0; i < n; ++i)
      keys[i] = (keys[i] == Alone ? PackedAlone : keys[i] - low) << 32 | i;
    radixSort(keys, [](uint64_t w) { return w >> 32; });
    thinned = merge(cloud, n, p.maxShare, out, [&keys](size_t i) { return keys[i] >> 32; },
                    [&keys](size_t i) { return uint32_t(keys[i]); }, PackedAlone);
  } else {
    std::vector<std::pair<uint64_t, uint32_t>> pairs(n);
    // Adding the index gives unmerged points distinct keys, so they form no run although merge
    // compares with plain Alone.
    for (size_t i = 0; i < n; ++i) pairs[i] = {keys[i] == Alone ? Alone | i : keys[i], uint32_t(i)};
    // Frees the storage, which clear would not, before the sort allocates its second array.
    std::vector<uint64_t>().swap(keys);
    radixSort(pairs, [](const std::pair<uint64_t, uint32_t>& p) { return p.first; });
    thinned = merge(cloud, n, p.maxShare, out, [&pairs](size_t i) { return pairs[i].first; },
                    [&pairs](size_t i) { return pairs[i].second; }, Alone);
  }
  if (!thinned) return true;
  cloud = std::move(out);
  report.kept = cloud.size();
  report.thinned = true;
  return true;
}

double thinningVoxel(const PointCloud& cloud, int depth, int narrowBandWidth, float boxFactor, int perCell) {
  Vector3D lo, hi;
  // thinCloud rejects a voxel of 0, so a caller has to check for this result.
  if (cloud.size() < 2 || perCell <= 0 || !bulkBox(cloud.positions, lo, hi)) return 0.0;
  const float maxEdge = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
  if (!(maxEdge > 0.0f)) return 0.0;
  // Root edge over 2^depth: an edge of 16 at depth 4 gives cells of 1, and 4 per cell a voxel of
  // 0.25.
  const double cell = 2.0 * rootHalfSize(maxEdge, boxFactor, depth, narrowBandWidth) / std::ldexp(1.0, depth);
  return cell / perCell;
}
