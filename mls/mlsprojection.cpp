/*
 * Checks the settings and the cloud's size, then runs one MLSProjector over the whole cloud. The
 * projector reads the input arrays and writes to separate result vectors, which are moved into out
 * only once the run is over.
 */
#include "mls/mlsprojection.h"

#include "host/neighbourhood.h"

bool checkSettings(const MLSSettings& s, QString* error) {
  QString message;
  if (s.neighbourCount < 1 || s.neighbourCount > 999999)
    message = QString("neighbour count %1 outside 1..999999").arg(s.neighbourCount);
  else if (s.polynomialDegree != 3 && s.polynomialDegree != 4)
    message = QString("polynomial degree %1 is neither 3 nor 4").arg(s.polynomialDegree);
  else
    return true;
  if (error) *error = message;
  return false;
}

bool projectMLS(const PointCloud& cloud, const MLSSettings& settings, PointCloud& out, QString* error) {
  if (!checkSettings(settings, error)) return false;
  const long long n = static_cast<long long>(cloud.size());
  // With 20 neighbours, 40 points are refused and 41 accepted.
  if (2 * static_cast<long long>(settings.neighbourCount) >= n) {
    if (error) *error = QString("%1 points; the fits need more than %2").arg(n).arg(2 * settings.neighbourCount);
    return false;
  }
  // Without stored normals the fits still run from recalculated directions;
  // a point without one keeps its place.
  std::vector<Vector3D> normals = cloud.normals;
  // The projector reads a normal for every point, so missing entries are filled up to the cloud's
  // size.
  normals.resize(cloud.size());
  std::vector<Vector3D> positions(cloud.size()), projectedNormals(cloud.size());
  const int count = static_cast<int>(n);
  NeighbourHood hood(cloud.positions.data(), count, 10);
  MLSProjector projector(&hood, count, cloud.positions.data(), normals.data(), positions.data(),
                         projectedNormals.data(), settings);
  projector.projectAll();
  out.origin = cloud.origin;
  out.positions = std::move(positions);
  // projectedNormals is filled only with adjustNormals set, so otherwise the input normals,
  // brought to the cloud's size, are handed on.
  out.normals = settings.adjustNormals ? std::move(projectedNormals) : std::move(normals);
  return true;
}
