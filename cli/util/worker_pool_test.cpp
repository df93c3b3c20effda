#include "cli/util/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

namespace korvane {
namespace {

// Every job is done exactly once, with or without threads to help.
TEST(WorkerPool, DoesEveryJobEvenWithoutThreads) {
  for (bool refuse : {false, true}) {
    WorkerPool::refuseThreadsForTesting(refuse);
    constexpr std::size_t kJobs = 1000;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::multiset<std::size_t> done;
    runOnWorkers(kJobs, [&] {
      for (std::size_t i; (i = next++) < kJobs;) {
        std::lock_guard lock(mutex);
        done.insert(i);
      }
    });
    WorkerPool::refuseThreadsForTesting(false);
    EXPECT_EQ(done.size(), kJobs) << "refuse=" << refuse;
    EXPECT_EQ(std::set<std::size_t>(done.begin(), done.end()).size(), kJobs) << "refuse=" << refuse;
  }
}

TEST(WorkerPool, NeverMoreThreadsThanJobs) {
  EXPECT_EQ(workerCount(0), 1u);
  EXPECT_EQ(workerCount(1), 1u);
  EXPECT_LE(workerCount(1000), 8u);
  // The calling thread is one of them: a pool starts one fewer.
  for (std::size_t jobs : {0, 1, 3, 1000}) {
    WorkerPool pool(jobs, [] {});
    EXPECT_LE(pool.started() + 1, workerCount(jobs)) << jobs;
  }
}

}  // namespace
}  // namespace korvane
