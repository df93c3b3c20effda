#include "cli/snapshot/package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/util/worker_pool.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A scratch directory, removed again at the end of the test.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    path = fs::temp_directory_path() / ("korvane-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  void write(const std::string& name, const std::string& data) const {
    fs::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << data;
  }
};

// A system that makes no thread packs the same archive, on the calling
// thread alone.
TEST(Package, SameBytesWithoutThreads) {
  ScratchDir dir;
  for (int i = 0; i < 40; ++i) dir.write("part" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".tex", std::string(1000 * i, 'a' + i % 26));
  auto threaded = packageBytes(dir.path.string());
  WorkerPool::refuseThreadsForTesting(true);
  auto alone = packageBytes(dir.path.string());
  WorkerPool::refuseThreadsForTesting(false);
  ASSERT_TRUE(threaded && alone);
  EXPECT_EQ(*threaded, *alone);
}

}  // namespace
}  // namespace korvane
