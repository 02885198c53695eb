/*
 * Spreads index ranges and queued tasks over threads, with the calling thread taking part as
 * worker 0. parallelFor starts threads for one call, deals out chunks through an atomic counter
 * and joins them before it returns. TaskQueue keeps its threads until destruction and passes tasks
 * through a deque that one mutex guards. Both get their thread count from resolveThreads.
 */
#include "distancefield/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {
std::atomic<int> defaultThreads{0};
}  // namespace

// A positive request wins, then the preset, then the cores found; the result is at least 1.
int resolveThreads(int requested) {
  if (requested > 0) return requested;
  const int preset = defaultThreads.load();
  if (preset > 0) return preset;
  // The cores this process may run on (taskset, cgroups), not the machine's.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

// Zero or a negative n clears the preset, so resolveThreads counts cores again.
void setDefaultThreads(int n) { defaultThreads.store(n > 0 ? n : 0); }

void parallelFor(size_t count, int threads, size_t grain,
                 const std::function<void(size_t, size_t, int)>& body) {
  if (count == 0) return;
  grain = std::max<size_t>(grain, 1);
  // Rounded up so the tail gets a chunk: count 10 with grain 4 gives 3 chunks, 0-4, 4-8 and 8-10.
  const size_t chunks = (count + grain - 1) / grain;
  const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(resolveThreads(threads)), chunks));
  if (n <= 1) {
    // Here the body gets the whole range in one call, so it must not count on ranges of at most
    // grain.
    body(0, count, 0);
    return;
  }
  std::atomic<size_t> next{0};
  auto run = [&](int worker) {
    // Each increment yields a chunk index to one worker only, so slow chunks don't hold up the
    // others.
    for (size_t c = next++; c < chunks; c = next++) body(c * grain, std::min(count, (c + 1) * grain), worker);
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(n - 1));
  for (int w = 1; w < n; ++w) pool.emplace_back(run, w);
  run(0);
  // The threads use next and body by reference, so they must end before this frame does.
  for (std::thread& t : pool) t.join();
}

struct TaskQueue::State {
  int threads = 1;
  std::mutex mutex;
  std::condition_variable wake;   // workers: a task or the end
  std::condition_variable idle;   // finish: the last task is done
  std::deque<Task> tasks;
  // Tasks taken off the deque but not yet finished; an empty deque alone does not mean the work is
  // done.
  int running = 0;
  bool closing = false;
  std::vector<std::thread> workers;

  // Waiting tasks beyond which the caller runs one itself: bounds the memory
  // that the producer's backlog holds.
  size_t backlogLimit() const { return 4 * static_cast<size_t>(threads); }

  void work(int worker) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return closing || !tasks.empty(); });
      // Reached with an empty deque only when closing, so tasks still waiting are run before a
      // worker leaves.
      if (tasks.empty()) return;
      Task task = std::move(tasks.front());
      tasks.pop_front();
      ++running;
      // The task runs unlocked, so others can submit and take tasks meanwhile.
      lock.unlock();
      task(worker);
      lock.lock();
      --running;
      if (tasks.empty() && running == 0) idle.notify_all();
    }
  }
};

TaskQueue::TaskQueue(int threads) : state(new State) {
  state->threads = resolveThreads(threads);
  // Numbers start at 1 because 0 is the caller; with one thread there are no workers and submit
  // runs tasks inline.
  for (int w = 1; w < state->threads; ++w) state->workers.emplace_back([this, w] { state->work(w); });
}

TaskQueue::~TaskQueue() {
  finish();
  {
    // Set under the mutex, or a worker that has just tested the condition could fall asleep after
    // the notify and never wake.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->closing = true;
  }
  state->wake.notify_all();
  for (std::thread& t : state->workers) t.join();
}

int TaskQueue::threads() const { return state->threads; }

void TaskQueue::submit(Task task) {
  if (state->workers.empty()) {
    task(0);
    return;
  }
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    // With 4 threads the limit is 16; taking one task and adding one keeps the backlog at that
    // size.
    if (state->tasks.size() >= state->backlogLimit()) {
      // Too much waiting: the caller helps with the oldest first.
      Task oldest = std::move(state->tasks.front());
      state->tasks.pop_front();
      state->tasks.push_back(std::move(task));
      ++state->running;
      lock.unlock();
      state->wake.notify_one();
      oldest(0);
      lock.lock();
      --state->running;
      if (state->tasks.empty() && state->running == 0) state->idle.notify_all();
      return;
    }
    state->tasks.push_back(std::move(task));
  }
  state->wake.notify_one();
}

void TaskQueue::finish() {
  std::unique_lock<std::mutex> lock(state->mutex);
  while (!state->tasks.empty()) {
    Task task = std::move(state->tasks.front());
    state->tasks.pop_front();
    ++state->running;
    lock.unlock();
    task(0);
    lock.lock();
    --state->running;
  }
  // The deque is drained, but workers may still be running tasks they took earlier.
  state->idle.wait(lock, [this] { return state->tasks.empty() && state->running == 0; });
}
