#pragma once
// The library's repair road run off the GUI thread on a copy of a cloud. The
// scene is never touched from the worker.

#include "host/pointcloud.h"
#include "host/trianglemesh.h"

#include <QObject>
#include <QString>

#include <atomic>

class QThread;

struct RepairOptions {
  int depth = 7;         //!< finest octree depth, 4..9
  double maxHole = 0.3;  //!< largest hole closed, rim radius over the bounding-box diagonal, 0.01..1
  bool cleaning = true;  //!< outliers dropped and normals oriented first
};

// False with *error naming the value and its allowed range.
bool checkRepairOptions(const RepairOptions& options, QString* error);

class RepairJob : public QObject {
  Q_OBJECT
public:
  RepairJob(PointCloud cloud, const RepairOptions& options, QObject* parent = nullptr);
  // Waits for the worker.
  ~RepairJob() override;

  void start();
  // Asks the worker to stop at the road's next progress report; it then
  // finishes with ok false.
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

  PointCloud cloud;
  RepairOptions options;
  TriangleMesh result;
  int used = 0;
  std::atomic<bool> cancelled{false};
  QThread* thread = nullptr;
};
