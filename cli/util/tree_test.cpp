// Making and removing a tree through handles: what is made lands in the
// directory held, and a removal never leaves it through a link.
#include "cli/util/tree.h"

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

void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder of three files outside the tree, reached by a link from inside.
fs::path victim(const fs::path& dir) {
  fs::path outside = dir / "victim";
  fs::create_directories(outside / "deeper");
  put(outside / "a.tex", "a");
  put(outside / "b.tex", "b");
  put(outside / "deeper" / "c.tex", "c");
  return outside;
}

// Whether the system lets this test make a link to a folder (wine and
// Windows without the privilege may not).
bool linkTo(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return !error;
}

// Makes empty files by these names in `dir`.
void touch(const Directory& dir, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    Result<NewFile> file = dir.createFile(name);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->close());
  }
}

TEST(Tree, MakesFoldersAndFilesOnlyOnce) {
  fs::path dir = scratch("korvane-tree-make");
  Result<Directory> above = Directory::openNamed(dir.string());
  ASSERT_TRUE(above);
  Result<Directory> made = above->makeDirectory("out");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_FALSE(above->makeDirectory("out"));
  Result<Directory> inner = made->makeDirectory("inner");
  ASSERT_TRUE(inner) << inner.error().message;
  Result<NewFile> file = inner->createFile("a.tex");
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(file->write("text"));
  ASSERT_TRUE(file->close());
  EXPECT_FALSE(inner->createFile("a.tex"));
  EXPECT_FALSE(made->makeDirectory("inner"));
  EXPECT_EQ(file->path(), (dir / "out" / "inner" / "a.tex").string());
  std::ifstream in(dir / "out" / "inner" / "a.tex", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "text");
}

TEST(Tree, NoLinkIsFollowedToMakeSomething) {
  fs::path dir = scratch("korvane-tree-no-follow");
  fs::path outside = victim(dir);
  Result<Directory> above = Directory::openNamed(dir.string());
  ASSERT_TRUE(above);
  if (!linkTo(outside, dir / "link")) GTEST_SKIP() << "no links to folders here";
  EXPECT_FALSE(above->createFile("link"));
  EXPECT_FALSE(above->openDirectory("link"));
  EXPECT_FALSE(above->makeDirectory("link"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 3);
}

TEST(Tree, RemovalLeavesWhatLinksInsideLeadTo) {
  fs::path dir = scratch("korvane-tree-remove");
  fs::path outside = victim(dir);
  Result<Directory> above = Directory::openNamed(dir.string());
  ASSERT_TRUE(above);
  Result<Directory> made = above->makeDirectory("out");
  ASSERT_TRUE(made);
  Result<Directory> inner = made->makeDirectory("inner");
  ASSERT_TRUE(inner);
  touch(*inner, {"x.tex"});
  touch(*made, {"y.tex"});
  if (!linkTo(outside, dir / "out" / "link") || !linkTo(outside, dir / "out" / "inner" / "link")) {
    GTEST_SKIP() << "no links to folders here";
  }

  made->removeTree(*above, "out");

  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out")));
  for (const char* name : {"a.tex", "b.tex", "deeper/c.tex"}) EXPECT_TRUE(fs::exists(outside / name)) << name;
}

TEST(Tree, RemovalGoesDeeperThanHandlesCouldBeOpen) {
  // Deep enough that a handle or a stack frame a level would show (wine
  // resolves each level's name anew, so more would take minutes there).
  constexpr int kDepth = 300;
  fs::path dir = scratch("korvane-tree-deep");
  Result<Directory> above = Directory::openNamed(dir.string());
  ASSERT_TRUE(above);
  Result<Directory> made = above->makeDirectory("out");
  ASSERT_TRUE(made);
  {
    Result<Directory> current = made->makeDirectory("d");
    for (int level = 1; current && level < kDepth; ++level) current = current->makeDirectory("d");
    ASSERT_TRUE(current) << current.error().message;
    touch(*current, {"bottom.tex"});
  }

  made->removeTree(*above, "out");

  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace korvane
