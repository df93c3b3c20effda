#include "cli/snapshot/package.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "cli/util/worker_pool.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A scratch directory, removed again at the end of the test.
struct ScratchDir {
  fs::path path;
  ScratchDir()
      : path(fs::temp_directory_path() /
             ("korvane-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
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
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t i = 0; i < 40; ++i) {
    dir.write("part" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".tex",
              std::string(1000 * i, letters[i % letters.size()]));
  }
  auto threaded = packageBytes(dir.path.string());
  WorkerPool::refuseThreadsForTesting(true);
  auto alone = packageBytes(dir.path.string());
  WorkerPool::refuseThreadsForTesting(false);
  ASSERT_TRUE(threaded && alone);
  EXPECT_EQ(*threaded, *alone);
}

// What a swap between the walk and the reading leaves in place of `path`.
enum class Swap { linkToSecret, linkToSecretDirectory, fifo, otherFile };

void swapFor(const fs::path& path, Swap swap, const fs::path& outside) {
  fs::path aside = path;
  aside += ".old";
  fs::rename(path, aside);
  switch (swap) {
    case Swap::linkToSecret: fs::create_symlink(outside / "secret.key", path); break;
    case Swap::linkToSecretDirectory: fs::create_directory_symlink(outside, path); break;
    case Swap::fifo: ASSERT_EQ(std::system(("mkfifo '" + path.string() + "'").c_str()), 0); break;
    case Swap::otherFile: std::ofstream(path, std::ios::binary) << "same size"; break;
  }
}

struct SwapCase {
  const char* label;
  const char* package;  // below the scratch directory
  const char* swapped;  // below the scratch directory
  Swap swap;
  const char* message;  // the scratch directory's path, then "/", stands for "{}"
};

// An entry the walk judged and that is swapped before it is read is
// refused: korvane neither reads a link's target into the package nor waits
// on a pipe.
const SwapCase kSwaps[] = {
    {"file for a link", "pkg", "pkg/sub/main.tex", Swap::linkToSecret, "Symlink in package: {}pkg/sub/main.tex"},
    {"directory for a link", "pkg", "pkg/sub", Swap::linkToSecretDirectory, "Symlink in package: {}pkg/sub"},
    {"file for a FIFO", "pkg", "pkg/sub/main.tex", Swap::fifo, "Only regular files may be packaged"},
    {"file for another file", "pkg", "pkg/a.tex", Swap::otherFile, "Package changed while packing: {}pkg/a.tex"},
    {"named ZIP for a link", "work.zip", "work.zip", Swap::linkToSecret, "Symlink packages are not supported"},
    {"named ZIP for a FIFO", "work.zip", "work.zip", Swap::fifo, "Expected ZIP file or prepared work directory"},
    {"named ZIP for another file", "work.zip", "work.zip", Swap::otherFile,
     "Package changed while packing: {}work.zip"},
};

TEST(Package, SwappedAfterJudgingIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links and FIFOs: wine makes neither";
#endif
  const std::string secret = "-----BEGIN PRIVATE KEY----- stays home";
  for (const SwapCase& c : kSwaps) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.write("pkg/a.tex", "same size");
    dir.write("pkg/sub/main.tex", "\\documentclass{article}");
    dir.write("work.zip", "PK\x03\x04 a package");
    dir.write("outside/secret.key", secret);
    dir.write("outside/main.tex", secret);
    setPackageHookForTesting([&] { swapFor(dir.path / c.swapped, c.swap, dir.path / "outside"); });
    const std::string package = (dir.path / c.package).string();
    auto packing = std::async(std::launch::async, [&] { return packageBytes(package); });
    if (packing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "packing waits on the FIFO";
      std::ofstream(dir.path / c.swapped);  // a writer lets it go on
    }
    auto result = packing.get();
    setPackageHookForTesting(nullptr);
    if (result) {
      ADD_FAILURE() << "packed " << result->size() << " bytes"
                    << (result->find(secret) != std::string::npos ? ", the secret among them" : "");
      continue;
    }
    std::string message = c.message;
    if (auto at = message.find("{}"); at != std::string::npos) message.replace(at, 2, dir.path.string() + "/");
    EXPECT_EQ(result.error().message, message);
  }
}

}  // namespace
}  // namespace korvane
