// The desktop host's repair runs on a worker thread: an allocation failure
// there must come back as a failed job with the out-of-memory message, not
// end the host.
#include "app/repairjob.h"
#include "samples/shapes.h"
#include "tests/memory/failingnew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

struct Outcome {
  std::atomic<bool> finished{false};
  bool ok = false;
  QString error;
  size_t triangles = 0;
};

// Start to end without the event loop: the worker reports straight to us,
// so every allocation in between is the job's own.
void runJob(const PointCloud& cloud, Outcome& out) {
  RepairOptions options;
  options.depth = 6;
  auto job = std::make_unique<RepairJob>(cloud, options);
  RepairJob* raw = job.get();
  QObject::connect(
      raw, &RepairJob::finished, raw,
      [&out, raw](bool ok, const QString& error) {
        out.ok = ok;
        out.error = error;
        out.triangles = raw->mesh().triangles.size();
        out.finished = true;
      },
      Qt::DirectConnection);
  job->start();
  // Destroying the job would cancel it; sleeping allocates nothing.
  while (!out.finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  job.reset();
}

}  // namespace

TEST(DesktopOutOfMemory, RepairJobFailsWithTheMessage) {
  const PointCloud cloud = shapes::toPointCloud(shapes::sphereWithHole(4000));
  Outcome clean;
  runJob(cloud, clean);
  ASSERT_TRUE(clean.finished && clean.ok) << clean.error.toStdString();
  ASSERT_GT(clean.triangles, 0u);

  const long total = countAllocations([&] {
    Outcome o;
    runJob(cloud, o);
  });
  int boxed = 0, tries = 0;
  for (long k = 1; k <= 12; ++k) {
    const long index = total * k / 13;
    Outcome got;
    if (!failAllocation(index, [&] { runJob(cloud, got); })) continue;
    ++tries;
    ASSERT_TRUE(got.finished) << "allocation " << index;
    if (got.ok) {
      EXPECT_EQ(got.triangles, clean.triangles) << "an absorbed failure changed the result, allocation " << index;
    } else {
      EXPECT_EQ(got.error, "out of memory building the depth-6 grid; try a lower depth") << "allocation " << index;
      ++boxed;
    }
  }
  EXPECT_GE(tries, 10);
  EXPECT_GE(boxed, tries / 2) << "most failures must reach the report, or the test exercises nothing";
}
