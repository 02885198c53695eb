#include "app/repairjob.h"

#include "app/files.h"
#include "cli/pipeline.h"
#include "preprocessing/outliers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>

namespace {
// The dialog's outlier defaults: ten neighbours, five mean spacings.
constexpr int OutlierNeighbours = 10;
constexpr float OutlierTolerance = 5.0f;

bool finite(const Vector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}  // namespace

bool checkRepairOptions(const RepairOptions& o, QString* error) {
  if (o.depth < 4 || o.depth > 9) {
    *error = QString("depth %1 outside 4 .. 9").arg(o.depth);
    return false;
  }
  if (o.largestHole < 1 || o.largestHole > 100) {
    *error = QString("hole limit %1 outside 1 .. 100 cells").arg(o.largestHole);
    return false;
  }
  return true;
}

RepairJob::RepairJob(std::vector<Vector3D> p, std::vector<Vector3D> n, const RepairOptions& o, QObject* parent)
    : QObject(parent), positions(std::move(p)), normals(std::move(n)), options(o) {}

RepairJob::~RepairJob() {
  if (thread) {
    cancel();
    thread->wait();
    delete thread;
  }
}

void RepairJob::start() {
  if (thread) return;
  thread = QThread::create([this] { run(); });
  thread->start();
}

void RepairJob::run() {
  QString error;
  if (!checkRepairOptions(options, &error)) {
    emit finished(false, error);
    return;
  }
  if (options.cleaning) {
    emit progress("Cleaning", 0.0);
    std::vector<char> drop(positions.size(), 0);
    for (size_t i = 0; i < positions.size(); ++i)
      if (!finite(positions[i]) || !finite(normals[i]) || normals[i].getLength() == 0.0f) drop[i] = 1;
    const std::vector<char> outliers = findOutliers(positions, OutlierNeighbours, OutlierTolerance);
    for (size_t i = 0; i < outliers.size(); ++i) drop[i] |= outliers[i];
    size_t kept = 0;
    for (size_t i = 0; i < positions.size(); ++i)
      if (!drop[i]) {
        positions[kept] = positions[i];
        normals[kept] = normals[i];
        ++kept;
      }
    positions.resize(kept);
    normals.resize(kept);
  }
  used = static_cast<int>(positions.size());
  if (cancelled) {
    emit finished(false, "cancelled");
    return;
  }
  emit progress("Distance field, hole filling and surface", 0.1);
  RepairParams params;
  params.field.depth = options.depth;
  params.largestHole = options.largestHole;
  if (!checkParams(params, &error)) {
    emit finished(false, error);
    return;
  }
  QTemporaryDir dir;
  if (!dir.isValid()) {
    emit finished(false, "no temporary folder for the mesh: " + dir.errorString());
    return;
  }
  const QString meshFile = dir.filePath("repair.raw");
  RepairReport report;
  if (!repair(positions, normals, params, meshFile, report, &error)) {
    emit finished(false, error);
    return;
  }
  if (cancelled) {
    emit finished(false, "cancelled");
    return;
  }
  emit progress("Reading the mesh", 0.9);
  if (!hostfiles::readTriangleSoup(meshFile, result, &error)) {
    emit finished(false, "the repaired mesh could not be read back: " + error);
    return;
  }
  emit progress("Done", 1.0);
  emit finished(true, QString());
}
