#include "host/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {
std::atomic<int> defaultThreads{0};
}  // namespace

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

void setDefaultThreads(int n) { defaultThreads.store(n > 0 ? n : 0); }

void parallelFor(size_t count, int threads, size_t grain,
                 const std::function<void(size_t, size_t, int)>& body) {
  if (count == 0) return;
  grain = std::max<size_t>(grain, 1);
  const size_t chunks = (count + grain - 1) / grain;
  const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(resolveThreads(threads)), chunks));
  if (n <= 1) {
    body(0, count, 0);
    return;
  }
  std::atomic<size_t> next{0};
  std::mutex failMutex;
  std::exception_ptr failure;
  auto run = [&](int worker) {
    try {
      for (size_t c = next++; c < chunks; c = next++) body(c * grain, std::min(count, (c + 1) * grain), worker);
    } catch (...) {
      // The others stop at their next chunk; the caller gets the first error.
      next = chunks;
      std::lock_guard<std::mutex> lock(failMutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(n - 1));
  for (int w = 1; w < n; ++w) {
    // Without room for another thread (its stack: system_error; its state:
    // bad_alloc), fewer do it. Letting either escape would destroy the pool
    // with threads still running, which terminates.
    try {
      pool.emplace_back(run, w);
    } catch (...) {
      break;
    }
  }
  run(0);
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

struct TaskQueue::State {
  int threads = 1;
  std::mutex mutex;
  std::condition_variable wake;   // workers: a task or the end
  std::condition_variable idle;   // finish: the last task is done
  std::deque<Task> tasks;
  int running = 0;
  bool closing = false;
  std::exception_ptr failure;  // the first task's error, for finish()
  std::vector<std::thread> workers;

  // Runs a task taken from the queue (the lock released), keeping its error.
  void run(Task& task, int worker, std::unique_lock<std::mutex>& lock) {
    ++running;
    lock.unlock();
    std::exception_ptr error;
    try {
      task(worker);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !failure) failure = error;
    --running;
    if (tasks.empty() && running == 0) idle.notify_all();
  }

  // Waiting tasks beyond which the caller runs one itself: bounds the memory
  // that the producer's backlog holds.
  size_t backlogLimit() const { return 4 * static_cast<size_t>(threads); }

  void work(int worker) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return closing || !tasks.empty(); });
      if (tasks.empty()) return;
      Task task = std::move(tasks.front());
      tasks.pop_front();
      run(task, worker, lock);
    }
  }

  void wait(std::unique_lock<std::mutex>& lock) {
    while (!tasks.empty()) {
      Task task = std::move(tasks.front());
      tasks.pop_front();
      run(task, 0, lock);
    }
    idle.wait(lock, [this] { return tasks.empty() && running == 0; });
  }
};

TaskQueue::TaskQueue(int threads) : state(new State) {
  state->threads = resolveThreads(threads);
  for (int w = 1; w < state->threads; ++w) {
    // Without room for another thread, fewer do it (as in parallelFor).
    try {
      state->workers.emplace_back([this, w] { state->work(w); });
    } catch (...) {
      state->threads = w;
      break;
    }
  }
}

TaskQueue::~TaskQueue() {
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->wait(lock);
  }
  {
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
    if (state->tasks.size() >= state->backlogLimit()) {
      // Too much waiting: the caller helps with the oldest first.
      Task oldest = std::move(state->tasks.front());
      state->tasks.pop_front();
      state->tasks.push_back(std::move(task));
      state->wake.notify_one();
      state->run(oldest, 0, lock);
      return;
    }
    state->tasks.push_back(std::move(task));
  }
  state->wake.notify_one();
}

void TaskQueue::finish() {
  std::unique_lock<std::mutex> lock(state->mutex);
  state->wait(lock);
  if (state->failure) {
    std::exception_ptr failure = state->failure;
    state->failure = nullptr;
    std::rethrow_exception(failure);
  }
}
