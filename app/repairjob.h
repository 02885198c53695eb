#pragma once
// The repair road run off the GUI thread on a copy of a cloud: optional
// cleaning (outliers and broken surfels dropped), then distance field, hole
// filling and the mesh. The scene is never touched from the worker.

#include "host/trianglemesh.h"
#include "host/vector3d.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <vector>

class QThread;

struct RepairOptions {
  int depth = 7;         //!< finest octree depth, 4..9
  int largestHole = 10;  //!< widest hole to close, in finest cells, 1..100
  bool cleaning = true;  //!< drop outliers and surfels with broken coordinates first
};

// False with *error naming the value and its allowed range.
bool checkRepairOptions(const RepairOptions& options, QString* error);

class RepairJob : public QObject {
  Q_OBJECT
public:
  RepairJob(std::vector<Vector3D> positions, std::vector<Vector3D> normals, const RepairOptions& options,
            QObject* parent = nullptr);
  // Waits for the worker.
  ~RepairJob() override;

  void start();
  // Asks the worker to stop; it stops at the next stage boundary and then
  // finishes with ok false. The result of a stage already running is dropped.
  void cancel() { cancelled = true; }
  bool wasCancelled() const { return cancelled; }

  // Valid after finished(true, ...).
  const TriangleMesh& mesh() const { return result; }
  TriangleMesh takeMesh() { return std::move(result); }
  int surfelsUsed() const { return used; }

signals:
  // Sent from the worker thread; connect with the default (queued across threads).
  void progress(const QString& stage, double fraction);
  void finished(bool ok, const QString& error);

private:
  void run();

  std::vector<Vector3D> positions, normals;
  RepairOptions options;
  TriangleMesh result;
  int used = 0;
  std::atomic<bool> cancelled{false};
  QThread* thread = nullptr;
};
