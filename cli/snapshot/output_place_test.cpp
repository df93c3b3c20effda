// The folder that holds an output: missing folders on the way are made for
// their owner alone through the folder above, links the user wrote on the
// way that is there are followed.
#include "cli/snapshot/output_place.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace korvane {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
  fs::path dir = fs::path(testing::TempDir()) / name;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  return dir;
}

// Opens the holder of `named` below `dir` and makes the file "made" in it;
// the file's path, or the error.
Result<fs::path> makeInHolder(const fs::path& dir, const std::string& named) {
  OutputPlace place = TRY(freeOutputPlace((dir / named).string()));
  Directory holder = TRY(openOutputHolder(place));
  NewFile file = TRY(holder.createFile("made"));
  TRY(file.close());
  return fs::path(holder.path()) / "made";
}

TEST(OutputPlace, MakesTheMissingFoldersOnTheWay) {
  fs::path dir = scratch("korvane-output-holder");
  // (named, the folders that hold the file "made" afterwards)
  const std::pair<std::string, fs::path> cases[] = {
      {"out", "."},
      {"a/b/out", "a/b"},
      {"a/b/c/out", "a/b/c"},
      // Only "c" is missing: "a" and "a/b" are there from the case before.
      {"a/c/./d/out", "a/c/d"},
      // A ".." after a missing folder is taken as written: "f" is not made.
      {"e/f/../g/out", "e/g"},
  };
  for (const auto& [named, holder] : cases) {
    Result<fs::path> made = makeInHolder(dir, named);
    ASSERT_TRUE(made) << named << ": " << made.error().message;
    EXPECT_TRUE(fs::is_regular_file(dir / holder / "made")) << named;
    EXPECT_TRUE(fs::equivalent(*made, dir / holder / "made")) << named;
    fs::remove(dir / holder / "made");
  }
  EXPECT_FALSE(fs::exists(dir / "e" / "f"));
#ifndef _WIN32
  for (const char* made : {"a", "a/b", "a/b/c", "a/c", "a/c/d", "e", "e/g"}) {
    EXPECT_EQ(fs::status(dir / made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
#endif
}

TEST(OutputPlace, FollowsALinkOnTheWayThatIsThere) {
  fs::path dir = scratch("korvane-output-link");
  fs::create_directories(dir / "real");
  std::error_code error;
  fs::create_directory_symlink(dir / "real", dir / "via", error);
  if (error) GTEST_SKIP() << "no link to a folder here: " << error.message();
  Result<fs::path> made = makeInHolder(dir, "via/new/out");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs::is_regular_file(dir / "real" / "new" / "made"));
}

TEST(OutputPlace, RefusesAFileOnTheWay) {
  fs::path dir = scratch("korvane-output-file");
  std::ofstream(dir / "file") << "mine";
  EXPECT_FALSE(makeInHolder(dir, "file/new/out"));
  EXPECT_FALSE(makeInHolder(dir, "file/out"));
}

}  // namespace
}  // namespace korvane
