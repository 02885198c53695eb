/*
 * Flags points that stand apart from their neighbourhood and deletes surfels of no extent.
 * markOutliers lets findOutliers judge a plain array of positions, then walks the collection and
 * pairs flags with surfels purely by order, so the two orders must agree. removeCorruptSurfels is
 * independent of this and edits the collection through its cursor.
 */
#include "preprocessing/outliers.h"

#include "host/neighbourhood.h"
#include "host/pointcloud.h"
#include "host/scene.h"
#include "preprocessing/spacing.h"

#include <cmath>

std::vector<char> findOutliers(const std::vector<Vector3D>& positions, int k, float tolerance) {
  const int n = static_cast<int>(positions.size());
  if (k < 1 || n < k) return {};
  std::vector<char> outlier(positions.size(), 0);
  NeighbourHood hood(positions.data(), n, 10);
  // A mean spacing of 0.02 and a tolerance of 5 give a limit of 0.1. The call leaves its own
  // neighbour count in hood, so k has to be set after it.
  const float limit = meanNearestSpacing(hood, positions) * tolerance;
  hood.setNofNeighbours(k);
  for (int i = 0; i < n; ++i) {
    const Vector3D& p = positions[static_cast<size_t>(i)];
    hood.setSourcePoint(p);
    // Fewer than k are found only when some points are not finite.
    const int found = hood.getNofFoundNeighbours();
    Vector3D c;
    for (int j = 0; j < found; ++j) c += hood.getNeighbourPosition(j);
    if (found > 0) c = c / static_cast<float>(found);
    // Written as "not closer" so that a point with a non-finite coordinate,
    // which has no neighbours at all, counts as an outlier.
    outlier[static_cast<size_t>(i)] = found > 0 && (p - c).getLength() < limit ? 0 : 1;
  }
  return outlier;
}

bool checkParams(const OutlierParams& p, QString* error) {
  if (p.neighbours >= 1 && p.neighbours <= 99) return true;
  if (error) *error = QString("neighbours %1 outside 1..99").arg(p.neighbours);
  return false;
}

bool markOutliers(SurfelCollection& collection, const OutlierParams& params, QString* error) {
  if (!checkParams(params, error)) return false;
  const std::vector<char> outlier = findOutliers(toPointCloud(collection).positions, params.neighbours, params.tolerance);
  // Empty means too few surfels here, as checkParams has already ruled out k below 1.
  if (outlier.empty()) {
    if (error)
      *error = QString("%1 surfels; the test needs at least %2").arg(collection.getNofSurfels()).arg(params.neighbours);
    return false;
  }
  // Comes after the failure return so that a refused call leaves the descriptor as it was.
  collection.setPropertyDescriptor(collection.getPropertyDescriptor() | SurfelInterface::FLAGS, true);
  size_t i = 0;
  for (SurfelInterface* s = collection.getFirstSurfel(); s && i < outlier.size(); s = collection.getNextSurfel())
    s->setFlagOn(SurfelInterface::MARKED, outlier[i++] != 0);
  return true;
}

int removeCorruptSurfels(SurfelCollection& collection) {
  // Decided once for the whole collection; with axes, one of zero length is enough to condemn a
  // surfel.
  const bool elliptical = (collection.getPropertyDescriptor() & SurfelInterface::TANGENT_AXES) != 0;
  int removed = 0;
  SurfelInterface* s = collection.getFirstSurfel();
  while (s) {
    const bool corrupt = elliptical ? (s->getAxisOne().getSquaredLength() == 0.0f ||
                                       s->getAxisTwo().getSquaredLength() == 0.0f)
                                    : s->getRadius() == 0.0f;
    if (corrupt) {
      // The cursor now holds the surfel that followed, which must be examined too.
      collection.removeCurrentSurfel();
      ++removed;
      // Advancing here instead would skip a surfel, so the second of two corrupt ones in a row
      // would survive.
      s = collection.getCurrentSurfel();
    } else {
      s = collection.getNextSurfel();
    }
  }
  return removed;
}
