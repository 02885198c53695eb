// Worker threads that cannot be started for want of memory: the work is
// still done, each item once, by the threads there are, or the allocation
// failure reaches the caller; never a terminate.
#include "host/parallel.h"
#include "tests/memory/failingnew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Every allocation the call makes fails in turn (thread states, the pool's
// vectors, the task queue's blocks); the items done are counted per item.
void failEachAllocation(size_t items, const std::function<void(std::vector<int>& hits)>& work) {
  std::vector<int> hits(items);
  const long total = countAllocations([&] { work(hits); });
  ASSERT_GT(total, 3);
  int failures = 0;
  for (long k = 0; k < total + 4; ++k) {
    SCOPED_TRACE(k);
    std::fill(hits.begin(), hits.end(), 0);
    bool threw = false;
    failures += failAllocation(k, [&] {
      try {
        work(hits);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    });
    EXPECT_LE(*std::max_element(hits.begin(), hits.end()), 1);
    if (!threw) {
      EXPECT_EQ(*std::min_element(hits.begin(), hits.end()), 1);
    }
  }
  EXPECT_GE(failures, 3);
}

TEST(ThreadsOutOfMemory, ParallelForDoesEveryItemOnceOrThrows) {
  failEachAllocation(4000, [](std::vector<int>& hits) {
    parallelFor(hits.size(), 4, 10, [&](size_t begin, size_t end, int) {
      for (size_t i = begin; i < end; ++i) ++hits[i];
    });
  });
}

TEST(ThreadsOutOfMemory, TaskQueueDoesEveryTaskOnceOrThrows) {
  failEachAllocation(200, [](std::vector<int>& hits) {
    TaskQueue queue(4);
    for (size_t t = 0; t < hits.size(); ++t) queue.submit([&hits, t](int) { ++hits[t]; });
    queue.finish();
  });
}

}  // namespace
