#include "preprocessing/bilateralsmoother.h"

#include "host/neighbourhood.h"
#include "host/pointcloud.h"
#include "host/scene.h"
#include "preprocessing/spacing.h"

#include <algorithm>
#include <cmath>

namespace {
// Neighbours asked for per surfel; neighbour 0 is the surfel itself.
constexpr int maxNeighbours = 100;
// Cut-off in distance widths: the distance weight is below about 1% there.
constexpr float cutOffWidths = 3.0f;
}  // namespace

BilateralSmoother::BilateralSmoother() = default;
BilateralSmoother::~BilateralSmoother() = default;

bool BilateralSmoother::smooth(SurfelCollection* collection, const BilateralParams& params) {
  if (!collection || collection->getNofSurfels() == 0) return false;
  const PointCloud cloud = toPointCloud(*collection);
  smooth(cloud.positions, cloud.normals, params.influenceSigma, params.spatialSigma);
  size_t i = 0;
  for (SurfelInterface* s = collection->getFirstSurfel(); s && i < smoothedPositions.size(); s = collection->getNextSurfel())
    s->setPosition(smoothedPositions[i++]);
  return true;
}

void BilateralSmoother::smooth(const std::vector<Vector3D>& inPositions, const std::vector<Vector3D>& inNormals,
                               float sigmaI, float sigmaS) {
  influenceSigma = sigmaI;
  spatialSigma = sigmaS;
  positions = inPositions;
  normals = inNormals;
  normals.resize(positions.size());
  const int n = static_cast<int>(positions.size());
  smoothedPositions = positions;
  mollifiedNormals = normals;
  meanSpacing = 0.0f;
  if (n == 0) return;

  neighbourHood = std::make_unique<NeighbourHood>(positions.data(), n, 10);

  const float s = meanNearestSpacing(*neighbourHood, positions);
  meanSpacing = s;

  influenceSigma = s * sigmaI;
  spatialSigma = s * sigmaS;
  influenceWidth = 0.5f * s * sigmaI;
  isolationDistance = 2.0f * sigmaI * s;

  for (int i = 0; i < n; ++i) estimateNormal(i);
  for (int i = 0; i < n; ++i) smoothPosition(i);

  neighbourHood.reset();
}

void BilateralSmoother::gatherPredictions(int i, Vector3D& sum, float& totalWeight, float a, float r,
                                          bool neighbourPositions) {
  // A zero or negative width leaves nothing inside the cut-off, and a zero
  // width would make the distance weight 0/0 for coincident surfels.
  if (!(a > 0.0f)) return;
  const Vector3D x = positions[static_cast<size_t>(i)];
  // One query serves the isolation test too: neighbours come sorted.
  neighbourHood->setNofNeighbours(maxNeighbours);
  neighbourHood->setSourcePoint(x);
  if (neighbourHood->getNofFoundNeighbours() < 2) return;
  const float nearest = (neighbourHood->getNeighbourPosition(1) - neighbourHood->getNeighbourPosition(0)).getSquaredLength();
  if (nearest > isolationDistance * isolationDistance) return;

  const int found = std::min(maxNeighbours, neighbourHood->getNofFoundNeighbours());
  const float cutOff = cutOffWidths * a;
  // Offsets from x, summed in double: far from the origin the offset of the
  // weighted mean is below the rounding of float sums of positions.
  double sx = 0.0, sy = 0.0, sz = 0.0, sw = 0.0;
  for (int j = 1; j < found; ++j) {
    const Vector3D p = neighbourHood->getNeighbourPosition(j);
    const float dist = (x - p).getLength();
    if (dist > cutOff) break;
    Vector3D offset = p - x;  // m - x
    if (!neighbourPositions) {
      const Vector3D& np = mollifiedNormals[static_cast<size_t>(neighbourHood->getNeighbourPositionIndex(j))];
      offset = -Vector3D::projectOntoVector(x - p, np);
    }
    float w = a;
    if (r > 0.0f)
      w = std::exp(-offset.getSquaredLength() / (2.0f * r * r)) * std::exp(-dist * dist / (2.0f * a * a));
    sx += static_cast<double>(w) * offset.x;
    sy += static_cast<double>(w) * offset.y;
    sz += static_cast<double>(w) * offset.z;
    sw += w;
  }
  sum += Vector3D(static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz));
  totalWeight += static_cast<float>(sw);
}

void BilateralSmoother::estimateNormal(int i) {
  Vector3D sum;
  float w = 0.0f;
  gatherPredictions(i, sum, w, influenceWidth, spatialSigma, true);
  const size_t k = static_cast<size_t>(i);
  if (!(w > 0.0f)) {
    mollifiedNormals[k] = normals[k];
    return;
  }
  Vector3D d = sum / w;
  // On a symmetric neighbourhood d is rounding noise, and normalising it would
  // invent a tangent direction that drags the neighbours' predictions sideways.
  const float noise = 1e-6f * influenceWidth;
  const float len = d.getLength();
  if (len <= noise)
    d = Vector3D();
  else
    d = d / len;
  if (Vector3D::dotProduct(d, normals[k]) < 0.0f) d = -d;
  mollifiedNormals[k] = d;
}

void BilateralSmoother::smoothPosition(int i) {
  Vector3D sum;
  float w = 0.0f;
  gatherPredictions(i, sum, w, influenceWidth, spatialSigma, false);
  const size_t k = static_cast<size_t>(i);
  smoothedPositions[k] = w > 0.0f ? positions[k] + sum * (1.0f / w) : positions[k];
}
