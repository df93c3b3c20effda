// The one worker pool of korvane: packing and pulling spread their files
// over the cores with it. The calling thread always works too, so a system
// that refuses to make threads (a process limit, say) only makes the work
// slower, never stops it.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace korvane {

// The most threads korvane uses for `jobs` independent jobs, the calling
// thread included: one per core, at most eight, and never more than there
// are jobs.
unsigned workerCount(std::size_t jobs);

class WorkerPool {
 public:
  // Runs `work` on the new threads that, with the calling thread, make
  // workerCount(jobs): the caller is one of them. A thread that cannot be
  // made is left out; `work` must be run by the caller too, which every user
  // of the pool does, so that all jobs are done even with no thread at all.
  WorkerPool(std::size_t jobs, const std::function<void()>& work);
  ~WorkerPool() { join(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Waits for every thread; safe to call more than once.
  void join();
  // How many threads were made.
  std::size_t started() const { return threads_.size(); }

  // For tests: the pool makes no thread, as a system out of threads would.
  static void refuseThreadsForTesting(bool refuse);

 private:
  std::vector<std::thread> threads_;
};

// Runs `work` on the calling thread and up to workerCount(jobs) - 1 others,
// and returns once all of them have returned. `work` takes jobs from a
// shared counter until none is left.
void runOnWorkers(std::size_t jobs, const std::function<void()>& work);

}  // namespace korvane
