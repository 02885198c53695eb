#include "distancefield/memoryestimate.h"

#include "distancefield/distancefield.h"
#include "distancefield/octree.h"
#include "host/neighbourhood.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// From synthetic scans (bench_parallel prints estimate against build).
constexpr double NodesPerFinestCell = 1.17;
// A node's share of its block of eight siblings (their vertex slots too).
constexpr double BytesPerNode = double(sizeof(NodeBlock)) / 8.0;
// The band's set entry (a 4-byte node number, the band made at its size)
// and about one vertex's two corner floats with the arena's last chunk.
constexpr double BytesPerFinestCell = 13.0;
// Two copies of the cloud, the k-d tree and the estimators' caches.
constexpr double BytesPerPoint = 100.0;
constexpr double RingOffset = 0.5;
// The near test is a box around the nearest point, so the split region is
// thicker than the slab of its half width: measured on synthetic scans of
// five shapes at depths 6 to 9.
constexpr double SlabThickening = 1.33;

// Surface area per point: the disc that holds a point's nearest Ring
// neighbours, over Ring, averaged over a fixed sample of at most SampleSize
// points and scaled to the whole cloud (on a surface the squared distances go
// with the inverse density). A ring of eight depends little on whether the
// sampling is random or on a grid, where the nearest distance alone differs
// by a factor of two.
double areaPerPoint(const std::vector<Vector3D>& finite) {
  constexpr size_t SampleSize = 32768;
  constexpr int Ring = 8;
  const size_t n = finite.size();
  std::vector<Vector3D> sample;
  if (n <= SampleSize) {
    sample = finite;
  } else {
    // A fixed pseudo-random pick: a stride could follow a scanner's rows.
    sample.reserve(SampleSize);
    uint64_t s = 0x9e3779b97f4a7c15ull;
    for (size_t i = 0; i < SampleSize; ++i) {
      s ^= s << 13; s ^= s >> 7; s ^= s << 17;
      sample.push_back(finite[static_cast<size_t>(s % n)]);
    }
  }
  const int m = static_cast<int>(sample.size());
  NeighbourHood hood(sample.data(), m, Ring + 1);  // the point itself first
  double sum = 0.0;
  int measured = 0;
  const int queries = std::min(m, 2048);
  for (int q = 0; q < queries; ++q) {
    const int i = static_cast<int>(static_cast<int64_t>(q) * m / queries);
    hood.setSourcePoint(sample[static_cast<size_t>(i)]);
    if (hood.getNofFoundNeighbours() < Ring + 1) continue;
    sum += hood.getSquaredDistance(Ring);
    ++measured;
  }
  if (measured == 0) return 0.0;
  const double pi = 3.14159265358979;
  return pi * (sum / measured) / (Ring + RingOffset) * (static_cast<double>(m) / static_cast<double>(n));
}

}  // namespace

GridEstimate estimateGrid(const std::vector<Vector3D>& positions, int depth, int bandWidth, float boxFactor) {
  depth = std::clamp(depth, 4, 9);
  bandWidth = std::clamp(bandWidth, 1, 50);
  if (!(boxFactor > 0.0f) || !std::isfinite(boxFactor)) boxFactor = 1.0f;

  std::vector<Vector3D> finite;
  finite.reserve(positions.size());
  for (const Vector3D& p : positions)
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) finite.push_back(p);
  GridEstimate e;
  if (finite.size() < 2) return e;
  Vector3D boxMin, boxMax;
  boundingBox(finite.data(), static_cast<int>(finite.size()), boxMin, boxMax);
  float maxEdge = 0.0f;
  for (int a = 0; a < 3; ++a) maxEdge = std::max(maxEdge, boxMax[a] - boxMin[a]);
  if (!(maxEdge > 0.0f)) return e;

  const double cellsPerEdge = std::ldexp(1.0, depth);
  const double h = 2.0 * rootHalfSize(maxEdge, boxFactor, depth, bandWidth) / cellsPerEdge;
  const double n = static_cast<double>(finite.size());
  const double area = areaPerPoint(finite);
  // A parent of finest cells is split when its nearest point lies within the
  // band plus 1.25 of its half edges: a slab 2L thick around the surface, or
  // a box of edge 2L around a point that has no neighbour that close.
  const double slab = 2.0 * (bandWidth + 1.25) * h * SlabThickening;
  const double volumePerPoint = std::min(area * slab, slab * slab * slab);
  e.finestCells = std::min(n * volumePerPoint / (h * h * h), cellsPerEdge * cellsPerEdge * cellsPerEdge);
  e.nodes = e.finestCells * NodesPerFinestCell;
  e.bytes = e.nodes * BytesPerNode + e.finestCells * BytesPerFinestCell + n * BytesPerPoint;
  return e;
}

GridEstimate estimateGrid(const PointCloud& cloud, int depth, int bandWidth, float boxFactor) {
  return estimateGrid(cloud.positions, depth, bandWidth, boxFactor);
}
