#include "preprocessing/spacing.h"

#include "host/neighbourhood.h"

#include <algorithm>
#include <cmath>

namespace {
// Beyond this many coincident copies a point does not count, so that a cloud
// of one repeated position costs linear time.
constexpr int maxDuplicates = 64;
}  // namespace

float meanNearestSpacing(NeighbourHood& hood, const std::vector<Vector3D>& positions) {
  double sum = 0.0;
  int counted = 0;
  for (const Vector3D& p : positions) {
    int k = 2;
    hood.setNofNeighbours(k);
    hood.setSourcePoint(p);
    // Neighbours come sorted, so the last of k at distance 0 means duplicates only.
    while (hood.getNofFoundNeighbours() == k && hood.getSquaredDistance(k - 1) == 0.0f && k <= maxDuplicates) {
      k *= 2;
      hood.setNofNeighbours(k);
      hood.setSourcePoint(p);
    }
    const int found = hood.getNofFoundNeighbours();
    for (int j = 1; j < found; ++j) {
      const float d = (hood.getNeighbourPosition(j) - p).getLength();
      if (d == 0.0f) continue;
      if (std::isfinite(d)) {
        sum += d;
        ++counted;
      }
      break;
    }
  }
  return counted > 0 ? static_cast<float>(sum / counted) : 0.0f;
}

float meanNearestSpacing(const std::vector<Vector3D>& positions) {
  if (positions.size() < 2) return 0.0f;
  NeighbourHood hood(positions.data(), static_cast<int>(positions.size()), 10);
  return meanNearestSpacing(hood, positions);
}

float sampledMeanSpacing(const std::vector<Vector3D>& positions, size_t sampleSize) {
  const size_t n = positions.size();
  if (n < 2) return 0.0f;
  const size_t m = std::clamp<size_t>(sampleSize, 2, n);
  if (m == n) return meanNearestSpacing(positions);
  std::vector<Vector3D> sample;
  sample.reserve(m);
  for (size_t i = 0; i < m; ++i) sample.push_back(positions[i * n / m]);
  return meanNearestSpacing(sample) * std::sqrt(static_cast<float>(m) / static_cast<float>(n));
}
