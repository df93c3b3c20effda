#include "cli/snapshot/package.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <tuple>

#include "cli/snapshot/combined_hash.h"
#include "cli/snapshot/ignore.h"
#include "cli/util/worker_pool.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

// A scratch directory, removed again at the end of the test. Its "config"
// is korvane's configuration folder, which holds no ignore file of the
// user's unless a test writes one.
struct ScratchDir {
  fs::path path;
  ScratchDir()
      : path(fs::temp_directory_path() /
             ("korvane-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(path);
    fs::create_directories(path);
    setEnv("KORVANE_CONFIG", (path / "config").string().c_str());
  }
  fs::path userIgnoreFile() const { return path / "config" / "ignore"; }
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

// The ignore file leaves entries out before anything about them is looked
// at: an ignored directory may hold links and names the path rule refuses.
TEST(Package, IgnoreFileLeavesEntriesOut) {
  ScratchDir dir;
  dir.write("main.tex", "\\documentclass{article}");
  dir.write("main.pdf", "%PDF");
  dir.write("keep.pdf", "%PDF figure");
  dir.write("ch/notes.aux", "aux");
  dir.write("ch/build/x.tex", "kept: /build is the root's only");
  dir.write("build/y.tex", "left out");
  dir.write("_minted-main/default.pyg", "pygments");
#ifndef _WIN32
  dir.write("_minted-main/con.pyg", "a reserved name on Windows");
  fs::create_symlink("/etc/passwd", dir.path / "_minted-main" / "link");
  // Without the ignore file the reserved name stops the package, and
  // without it, the link.
  auto unignored = packageBytes(dir.path.string());
  ASSERT_FALSE(unignored);
  EXPECT_EQ(unignored.error().message, "Reserved Windows path: \"_minted-main/con.pyg\"");
  fs::remove(dir.path / "_minted-main" / "con.pyg");
  unignored = packageBytes(dir.path.string());
  ASSERT_FALSE(unignored);
  EXPECT_EQ(unignored.error().message, "Symlink in package: " + (dir.path / "_minted-main" / "link").string());
  dir.write("_minted-main/con.pyg", "a reserved name on Windows");
#endif
  dir.write(".korvaneignore", "# built files\n*.pdf\n*.aux\n_minted-main/\n/build\n!keep.pdf\n");
  auto packed = packDirectory(dir.path.string());
  ASSERT_TRUE(packed) << packed.error().message;
  std::vector<std::string> paths;
  for (const PackedFile& f : packed->files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"ch/build/x.tex", "keep.pdf", "main.tex"}));
  EXPECT_EQ(hexDigest(packed->files[1].sha256), hexDigest(*sha256("%PDF figure")));
  auto bytes = packageBytes(dir.path.string());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, packed->zip);
  auto hashed = hashDirectory(dir.path.string());
  ASSERT_TRUE(hashed);
  ASSERT_EQ(hashed->size(), 3U);
  EXPECT_EQ(*combinedHash(*hashed), *combinedHash(packed->files));
}

// An ignore file that cannot be read stops the package, naming the file:
// the package's own, or the user's by its whole path.
TEST(Package, BadIgnoreFileIsRefused) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"*.pdf\n[abc\n", ":2: '[' without its ']'"},
      {std::string(kMaxIgnoreFileBytes + 1, '#'), ": larger than 64 KiB"},
      {"\xFF\xFE*\0.\0l\0o\0g\0"s, ":1: not UTF-8 text"},
      {"*.log\nmain\0.tex\n"s, ":2: not UTF-8 text"},
  };
  for (const bool user : {false, true}) {
    for (const auto& [text, message] : cases) {
      SCOPED_TRACE(user ? "the user's" : "the package's");
      ScratchDir dir;
      dir.write("pkg/main.tex", "x");
      const fs::path file = user ? dir.userIgnoreFile() : dir.path / "pkg" / ".korvaneignore";
      dir.write(fs::relative(file, dir.path).string(), text);
      auto packed = packageBytes((dir.path / "pkg").string());
      ASSERT_FALSE(packed);
      EXPECT_EQ(packed.error().message, file.string() + message);
    }
  }
  // The user's must be a regular file: whatever else stands there is an
  // error, where the package's own would be a hidden name like any other.
  ScratchDir dir;
  dir.write("pkg/main.tex", "x");
  fs::create_directories(dir.userIgnoreFile());
  auto packed = packageBytes((dir.path / "pkg").string());
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().message, dir.userIgnoreFile().string() + ": not a regular file");
}

// The user's ignore file comes before the package's own, for every way a
// directory is packed, and what the two and the hidden-name rule leave out
// is listed in walk order, with the pattern that left it out.
TEST(Package, UserIgnoreFileAndWhatIsLeftOut) {
  ScratchDir dir;
  for (const char* name : {"main.tex", "a.log", "keep.log", "out", "build/x.tex", "sub/build/y.tex", "sub/z.tex",
                           ".git/config", ".hidden", "notes/.draft.tex", "notes/n.tex"}) {
    dir.write(std::string("pkg/") + name, name);
  }
  fs::create_directories(dir.path / "pkg" / ".empty");
  dir.write("pkg/.korvaneignore", "!keep.log\n/out\n");
  // Kept as a link to where the user's dotfiles are; the link is followed.
  dir.write("dotfiles/korvane-ignore", "*.log\nbuild/\n");
  fs::create_directories(dir.userIgnoreFile().parent_path());
#ifdef _WIN32
  fs::copy_file(dir.path / "dotfiles" / "korvane-ignore", dir.userIgnoreFile());
#else
  fs::create_symlink(dir.path / "dotfiles" / "korvane-ignore", dir.userIgnoreFile());
#endif
  const std::string root = (dir.path / "pkg").string();
  auto packed = packDirectory(root);
  ASSERT_TRUE(packed) << packed.error().message;
  std::vector<std::string> paths;
  for (const PackedFile& f : packed->files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"keep.log", "main.tex", "notes/n.tex", "sub/z.tex"}));

  const std::string user = dir.userIgnoreFile().string();
  const std::string own = (dir.path / "pkg" / ".korvaneignore").string();
  const std::string hidden(kHiddenName);
  const std::vector<std::tuple<std::string, std::string, std::size_t, std::string>> expected = {
      {".empty/", hidden, 0, ""},          {".git/", hidden, 0, ""},    {".hidden", hidden, 0, ""},
      {".korvaneignore", hidden, 0, ""},   {"a.log", user, 1, "*.log"}, {"build/", user, 2, "build/"},
      {"notes/.draft.tex", hidden, 0, ""}, {"out", own, 2, "/out"},     {"sub/build/", user, 2, "build/"},
  };
  std::vector<std::tuple<std::string, std::string, std::size_t, std::string>> leftOut;
  for (const LeftOut& l : packed->leftOut) leftOut.emplace_back(l.path, l.source, l.line, l.pattern);
  EXPECT_EQ(leftOut, expected);

  auto bytes = packageBytes(root);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, packed->zip);
  auto hashed = hashDirectory(root);
  ASSERT_TRUE(hashed) << hashed.error().message;
  EXPECT_EQ(*combinedHash(*hashed), *combinedHash(packed->files));
}

// Left out past the listing's limit is counted, not listed, and the
// package is the same.
TEST(Package, LeftOutListedWithinItsLimit) {
  ScratchDir dir;
  dir.write("pkg/main.tex", "x");
  dir.write("pkg/.korvaneignore", "*.o\n");
  for (std::size_t i = 0; i <= kMaxLeftOutListed; ++i) {
    std::ofstream(dir.path / "pkg" / (std::to_string(i) + ".o"));
  }
  auto packed = packDirectory((dir.path / "pkg").string());
  ASSERT_TRUE(packed) << packed.error().message;
  EXPECT_EQ(packed->files.size(), 1u);
  EXPECT_EQ(packed->leftOut.size(), kMaxLeftOutListed);
  EXPECT_EQ(packed->leftOutUnlisted, 2u);  // the hidden ignore file comes first, so two .o are past it
}

#ifndef _WIN32
// Names one but for letter case are refused where pack and status read a
// folder, as the service refuses them, but still sent by an upload, for the
// service to judge. (Windows holds no such pair.)
TEST(Package, ClashesRefusedByPackAndStatusAlone) {
  ScratchDir dir;
  dir.write("pkg/main.tex", "m");
  dir.write("pkg/Gaps.pdf", "G");
  dir.write("pkg/gaps.pdf", "g");
  const std::string clash =
      "Package holds \"Gaps.pdf\" and \"gaps.pdf\", one name but for letter case; the service refuses such a "
      "package";
  auto packed = packDirectory((dir.path / "pkg").string());
  ASSERT_FALSE(packed);
  EXPECT_EQ(packed.error().message, clash);
  auto hashed = hashDirectory((dir.path / "pkg").string());
  ASSERT_FALSE(hashed);
  EXPECT_EQ(hashed.error().message, clash);
  EXPECT_TRUE(packageBytes((dir.path / "pkg").string()));
}
#endif

}  // namespace
}  // namespace korvane
