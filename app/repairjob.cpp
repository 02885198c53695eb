/*
 * Checks the options, then runs the repair on a worker thread that works on the job's own cloud
 * and reports back through signals. The destructor cancels and waits, because the worker uses the
 * job's members until run() returns.
 */
#include "app/repairjob.h"

#include "pipeline/repair.h"

#include <QThread>

#include <cmath>
#include <new>

bool checkRepairOptions(const RepairOptions& o, QString* error) {
  if (o.depth < 4 || o.depth > 9) {
    *error = QString("depth %1 outside 4 .. 9").arg(o.depth);
    return false;
  }
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (!(o.maxHole >= 0.01 && o.maxHole <= 1.0)) {
    *error = QString("hole limit %1 outside 0.01 .. 1 of the diagonal").arg(o.maxHole);
    return false;
  }
  return true;
}

RepairJob::RepairJob(PointCloud c, const RepairOptions& o, QObject* parent)
    : QObject(parent), cloud(std::move(c)), options(o) {}

RepairJob::~RepairJob() {
  if (thread) {
    cancel();
    thread->wait();
    delete thread;
  }
}

void RepairJob::start() {
  // The thread pointer is not cleared when the work ends, so a job runs once.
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
  RepairParams params;
  params.field.depth = options.depth;
  params.maxHole = options.maxHole;
  params.clean = options.cleaning;
  used = static_cast<int>(cloud.size());
  RepairReport report;
  bool ok = false;
  // The job runs on its own thread: an exception left to escape would end
  // the whole host, and with it every unsaved object.
  try {
    ok = repair(cloud, params, result, report, &error, [this](const QString& stage, double fraction) {
      emit progress(stage, fraction);
      return !cancelled;
    });
  } catch (const std::bad_alloc&) {
    result = TriangleMesh();
    error = QString("out of memory building the depth-%1 grid; try a lower depth").arg(options.depth);
  }
  if (ok) used = static_cast<int>(report.points - report.pointsDropped);
  // A cancel that comes after the last progress report still turns a success into a failure.
  emit finished(ok && !cancelled, cancelled ? QString("cancelled") : error);
}
