#include "cli/util/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace korvane {

namespace {

std::atomic<bool> refuseThreads{false};

}  // namespace

unsigned workerCount(std::size_t jobs) {
  unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(cores, jobs)));
}

WorkerPool::WorkerPool(std::size_t jobs, const std::function<void()>& work) {
  if (refuseThreads) return;
  const unsigned extra = workerCount(jobs) - 1;
  for (unsigned i = 0; i < extra; ++i) {
    // std::thread reports a thread the system would not make by throwing;
    // the pool goes on with the threads it has.
    try {
      threads_.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
}

void WorkerPool::join() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void WorkerPool::refuseThreadsForTesting(bool refuse) {
  refuseThreads = refuse;
}

void runOnWorkers(std::size_t jobs, const std::function<void()>& work) {
  WorkerPool pool(jobs, work);
  work();
  pool.join();
}

}  // namespace korvane
