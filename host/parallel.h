#pragma once
// Plain std::thread helpers for work whose result must not depend on the
// number of threads: every item is computed by a pure function of its inputs
// and written to its own place, so scheduling decides only who does it.

#include <cstddef>
#include <functional>
#include <memory>

// Threads for a request: n > 0 as given, 0 = the process default (all
// cores unless setDefaultThreads said otherwise), at least 1.
int resolveThreads(int requested);
// The default for requests of 0; n <= 0 restores all cores.
void setDefaultThreads(int n);

// Runs body(begin, end, worker) over [0, count) in chunks of grain items on
// resolveThreads(threads) threads, the caller being worker 0; worker < the
// thread count. Returns when every chunk is done; an exception from body
// stops the chunks not yet started and is rethrown here.
void parallelFor(size_t count, int threads, size_t grain,
                 const std::function<void(size_t begin, size_t end, int worker)>& body);

// Tasks handed over while the caller keeps working: threads - 1 background
// workers (numbered 1..) run them; the caller (worker 0) runs them itself when
// there are no workers, when too many are waiting, and in finish(). A task's
// exception is rethrown by finish() (the first one), or by submit when the
// caller ran it. Where no thread can be started, the caller does it all.
class TaskQueue {
public:
  using Task = std::function<void(int worker)>;
  explicit TaskQueue(int threads);
  ~TaskQueue();  // finishes
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  int threads() const;  // the caller included
  void submit(Task task);
  // Runs what is left with the workers and returns when all is done.
  // The destructor waits the same way but drops a pending error.
  void finish();

private:
  struct State;
  std::unique_ptr<State> state;
};
