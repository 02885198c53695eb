/*
 * Turns named option values into repair parameters, checks them, and runs a scan through the
 * repair steps to a mesh file. RepairParams is filled by setOption() and should pass checkParams()
 * before repair(), which does not repeat the range checks. repair() builds an octree that the
 * narrow band and the mesh writer both work on, so it outlives them, and it collects counts in the
 * report as it goes. At the end countOpenEdges() reads the written mesh back and measures how
 * closed it is. The error pointer must not be null.
 */
#include "cli/pipeline.h"

#include "diffusion/filterweights.h"
#include "distancefield/narrowband.h"
#include "distancefield/statistics.h"
#include "reconstruction/marchingcubes.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>

namespace {

bool toInt(const QString& value, int& out) {
  bool ok = false;
  const int v = value.toInt(&ok);
  if (ok) out = v;
  return ok;
}

bool toFloat(const QString& value, float& out) {
  bool ok = false;
  const float v = value.toFloat(&ok);
  if (ok) out = v;
  return ok;
}

bool inRange(int v, int lo, int hi, const char* what, QString* error) {
  if (v >= lo && v <= hi) return true;
  *error = QString("%1 %2 outside %3..%4").arg(what).arg(v).arg(lo).arg(hi);
  return false;
}

}  // namespace

// Stores the value in the field the name selects; ranges are left to checkParams(), so depth 99
// passes here and fails there. When a number does not parse, the field keeps its earlier value.
bool setOption(RepairParams& p, const QString& name, const QString& value, QString* error) {
  static const std::map<QString, DistanceMethod> methods = {
      {"tangent", TangentPlane}, {"wls", WeightedLeastSquares}, {"owls", OptimizedWeightedLeastSquares}, {"next", NextPoint}};
  static const std::map<QString, int> filters = {{"box", 0}, {"plus", 1}, {"gauss1", 2}, {"gauss2", 3}};
  bool ok = true;
  if (name == "method") {
    const auto it = methods.find(value);
    ok = it != methods.end();
    if (ok) p.field.method = it->second;
  } else if (name == "filter") {
    const auto it = filters.find(value);
    ok = it != filters.end();
    if (ok) p.filter = it->second;
  } else if (name == "blending" && value == "off") {
    // The word off is matched before the numeric branch, which would refuse it; a later number,
    // such as 0.05, switches blending on again.
    p.blending = false;
  } else if (name == "blending") {
    p.blending = true;
    ok = toFloat(value, p.blendingConstant);
  } else if (name == "depth") ok = toInt(value, p.field.depth);
  else if (name == "neighbours") ok = toInt(value, p.field.neighbourCount);
  else if (name == "band") ok = toInt(value, p.field.narrowBandWidth);
  else if (name == "bbox") ok = toFloat(value, p.field.boxFactor);
  else if (name == "smooth") ok = toInt(value, p.smoothIterations);
  else if (name == "influence") ok = toFloat(value, p.influence);
  else if (name == "sign-change") ok = toInt(value, p.signChange);
  else if (name == "invalid") ok = toInt(value, p.invalid);
  else if (name == "largest-hole") ok = toInt(value, p.largestHole);
  else if (name == "iterations") ok = toInt(value, p.iterations);
  else {
    *error = QString("unknown option --%1").arg(name);
    return false;
  }
  if (!ok) *error = QString("--%1: '%2' is not a valid value").arg(name, value);
  return ok;
}

bool checkParams(const RepairParams& p, QString* error) {
  if (!inRange(p.field.depth, 4, 9, "depth", error) || !inRange(p.field.neighbourCount, 1, 99, "neighbours", error) ||
      !inRange(p.field.narrowBandWidth, 1, 50, "band", error) || !inRange(p.smoothIterations, 0, 50, "smooth", error) ||
      !inRange(p.signChange, 1, 26, "sign-change", error) || !inRange(p.invalid, 1, 26, "invalid", error) ||
      !inRange(p.largestHole, 1, 100, "largest-hole", error) || !inRange(p.iterations, 1, 50, "iterations", error))
    return false;
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too; infinity passes the comparison and needs the second test.
  if (!(p.field.boxFactor > 0.0f) || !std::isfinite(p.field.boxFactor)) {
    *error = QString("bbox %1 must be a finite number above 0").arg(p.field.boxFactor);
    return false;
  }
  if (!(p.influence >= 0.0f && p.influence <= 1.0f)) {
    *error = QString("influence %1 outside 0..1").arg(p.influence);
    return false;
  }
  if (p.blending && !(p.blendingConstant > 0.0f && p.blendingConstant <= 1.0f)) {
    *error = QString("blending %1 outside (0, 1]").arg(p.blendingConstant);
    return false;
  }
  return true;
}

bool repair(const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals, const RepairParams& p,
            const QString& meshFile, RepairReport& report, QString* error) {
  QElapsedTimer timer;
  timer.start();
  report = RepairReport();
  report.inputSurfels = static_cast<int>(positions.size());
  // With 15 neighbours the scan needs at least 16 surfels; the report already holds the surfel
  // count when this fails.
  if (static_cast<int>(positions.size()) <= p.field.neighbourCount) {
    *error = QString("the scan has %1 surfels; it needs more than the %2 neighbours of the estimators")
                 .arg(positions.size()).arg(p.field.neighbourCount);
    return false;
  }
  std::unique_ptr<Octree> octree(createDistanceField(positions, normals, p.field, error));
  if (!octree) return false;
  // p.filter indexes the presets directly and must be 0..3, the values setOption() stores. The 27
  // weights are in the octree before the band that works on it is built.
  std::copy(FilterPresets[p.filter].weights, FilterPresets[p.filter].weights + 27, octree->filterWeights);

  NarrowBand band(octree.get());
  band.buildNarrowBand();
  // Smoothing precedes the rim search, so the rims are looked for in the smoothed field, and
  // expansion and filling follow from there.
  if (p.smoothIterations > 0) band.smooth(p.smoothIterations, p.influence);
  band.findBoundaryNodes(p.signChange, p.invalid);
  report.boundaryCells = band.boundaryCount;
  band.expand(p.largestHole);
  band.fillHoles(p.iterations, p.blending, p.blendingConstant);
  report.expansionCells = static_cast<int>(band.expansionNodes.size());
  report.bandCells = static_cast<int>(band.bandNodes.size());

  MeshWriter writer(octree.get(), meshFile);
  if (!writer.write()) {
    *error = QString("%1: the file could not be opened for writing").arg(meshFile);
    return false;
  }
  report.triangles = writer.trianglesWritten;

  OctreeStatistics statistics;
  statistics.compute(*octree);
  report.nodes = statistics.total;
  report.depth = octree->depth;
  report.halfSize = octree->halfSize;
  // A mesh that cannot be read back gives -1 here and the run still succeeds; the time taken next
  // includes this check.
  report.openEdges = countOpenEdges(meshFile);
  report.milliseconds = timer.elapsed();
  return true;
}

long long countOpenEdges(const QString& rawFile) {
  QFile f(rawFile);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  std::vector<Vector3D> corners;
  while (!f.atEnd()) {
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    // A blank or short line is skipped; nine numbers make one triangle, so corners grow three at a
    // time.
    if (fields.size() < 9) continue;
    for (int v = 0; v < 3; ++v)
      corners.push_back(Vector3D(fields[3 * v].toFloat(), fields[3 * v + 1].toFloat(), fields[3 * v + 2].toFloat()));
  }
  if (corners.empty()) return 0;

  // Cells compute a shared edge point each from their own corners, and the
  // file keeps six digits, so one point may be written in two last-digit
  // forms: weld within a tolerance far below the cell size.
  Vector3D lo = corners[0], hi = corners[0];
  for (const Vector3D& c : corners)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a]);
      hi[a] = std::max(hi[a], c[a]);
    }
  // The tolerance follows the mesh's diagonal: a diagonal of 2 gives 0.00002. The floor keeps it
  // above zero when the corners coincide, since the keys below divide by it.
  const float eps = std::max(1e-6f, 1e-5f * (hi - lo).getLength());
  using Key = std::array<long long, 3>;
  struct KeyHash {
    size_t operator()(const Key& k) const { return static_cast<size_t>((k[0] * 73856093) ^ (k[1] * 19349663) ^ (k[2] * 83492791)); }
  };
  std::unordered_map<Key, std::vector<int>, KeyHash> buckets;
  std::vector<Vector3D> welded;
  std::vector<int> ids(corners.size());
  for (size_t i = 0; i < corners.size(); ++i) {
    const Vector3D& c = corners[i];
    const Key k = {static_cast<long long>(std::floor(c.x / eps)), static_cast<long long>(std::floor(c.y / eps)),
                   static_cast<long long>(std::floor(c.z / eps))};
    int found = -1;
    // Points within eps of each other differ by at most one in each key part, so the 27 buckets
    // around k hold any match; searching k alone would miss a partner just across a bucket border.
    for (int dz = -1; dz <= 1 && found < 0; ++dz)
      for (int dy = -1; dy <= 1 && found < 0; ++dy)
        for (int dx = -1; dx <= 1 && found < 0; ++dx) {
          const auto it = buckets.find({k[0] + dx, k[1] + dy, k[2] + dz});
          if (it == buckets.end()) continue;
          for (int id : it->second)
            if ((welded[static_cast<size_t>(id)] - c).getLength() <= eps) { found = id; break; }
        }
    if (found < 0) {
      found = static_cast<int>(welded.size());
      welded.push_back(c);
      buckets[k].push_back(found);
    }
    ids[i] = found;
  }

  std::unordered_map<unsigned long long, int> edges;
  for (size_t t = 0; t + 2 < ids.size(); t += 3)
    for (int e = 0; e < 3; ++e) {
      const unsigned a = static_cast<unsigned>(ids[t + e]), b = static_cast<unsigned>(ids[t + (e + 1) % 3]);
      if (a == b) continue;
      // The smaller id goes in the upper half, so neighbours that run along an edge in opposite
      // directions, 3 to 7 and 7 to 3, count under one key.
      ++edges[(static_cast<unsigned long long>(std::min(a, b)) << 32) | std::max(a, b)];
    }
  long long open = 0;
  for (const auto& e : edges)
    if (e.second == 1) ++open;
  return open;
}
