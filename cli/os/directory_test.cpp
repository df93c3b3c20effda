// Making and removing a tree through handles: what is made lands in the
// directory held, and a removal takes only what was made.
#include "cli/os/directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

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

TEST(Directory, MakesFoldersAndFilesOnlyOnce) {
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

// A walk down and back up a chain the handle itself made, as pull makes
// a deep tree: each step lands in the folder made, the path follows, and a
// step that fails leaves the handle where it was.
TEST(Directory, MakesAndWalksAChainInPlace) {
  fs::path dir = scratch("korvane-tree-chain");
  Result<Directory> above = Directory::openNamed(dir.string());
  ASSERT_TRUE(above);
  Result<Directory> walker = above->makeDirectory("out");
  ASSERT_TRUE(walker) << walker.error().message;
  const FileIdentity top = walker->status()->identity;
  std::vector<FileIdentity> made;
  for (const char* name : {"a", "b", "c"}) {
    FileIdentity identity;
    Status entered = walker->enterNew(name, &identity);
    ASSERT_TRUE(entered) << entered.error().message;
    EXPECT_EQ(walker->status()->identity, identity);
    made.push_back(identity);
  }
  EXPECT_EQ(walker->path(), (dir / "out" / "a" / "b" / "c").string());
  ASSERT_TRUE(walker->createFile("x.tex"));
  EXPECT_TRUE(fs::is_regular_file(dir / "out" / "a" / "b" / "c" / "x.tex"));

  // Taken names fail, the handle stays.
  EXPECT_FALSE(walker->enterNew("x.tex"));
  EXPECT_FALSE(walker->enter("x.tex"));
  EXPECT_FALSE(walker->enter("missing"));
  EXPECT_EQ(walker->status()->identity, made[2]);
  EXPECT_EQ(walker->path(), (dir / "out" / "a" / "b" / "c").string());

  for (std::size_t i = made.size(); i-- > 0;) {
    ASSERT_TRUE(walker->leave());
    EXPECT_EQ(walker->status()->identity, i == 0 ? top : made[i - 1]);
  }
  EXPECT_EQ(walker->path(), (dir / "out").string());
  ASSERT_TRUE(walker->enter("a"));
  EXPECT_EQ(walker->status()->identity, made[0]);
  EXPECT_FALSE(walker->enterNew("b"));
}

TEST(Directory, NoLinkIsFollowedToMakeSomething) {
  fs::path dir = scratch("korvane-tree-no-follow");
  fs::path outside = victim(dir);
  Result<Directory> above = Directory::openNamed(dir.string());
  ASSERT_TRUE(above);
  if (!linkTo(outside, dir / "link")) GTEST_SKIP() << "no links to folders here";
  EXPECT_FALSE(above->createFile("link"));
  EXPECT_FALSE(above->openDirectory("link"));
  EXPECT_FALSE(above->makeDirectory("link"));
  Result<Directory> walker = Directory::openNamed(dir.string());
  ASSERT_TRUE(walker);
  EXPECT_FALSE(walker->enter("link"));
  EXPECT_FALSE(walker->enterNew("link"));
  EXPECT_EQ(walker->path(), dir.string());
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 3);
}

TEST(Directory, RemovalTakesOnlyWhatWasMade) {
  fs::path dir = scratch("korvane-tree-remove");
  fs::path outside = victim(dir);
  Result<Directory> above = Directory::openNamed(dir.string());
  ASSERT_TRUE(above);
  Result<Directory> made = above->makeDirectory("out");
  ASSERT_TRUE(made);
  FileIdentity file, kept, emptied, replaced;
  for (auto [name, identity] : {std::pair{"file.tex", &file}, {"replaced.tex", &replaced}}) {
    Result<NewFile> created = made->createFile(name, identity);
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_TRUE(created->close());
  }
  for (auto [name, identity] : {std::pair{"kept", &kept}, {"emptied", &emptied}}) {
    Result<Directory> folder = made->makeDirectory(name);
    ASSERT_TRUE(folder) << folder.error().message;
    *identity = folder->status()->identity;
  }
  // What someone else put there: a file in a folder made, and another file
  // in the place of one made.
  put(dir / "out" / "kept" / "theirs.tex", "theirs");
  fs::rename(dir / "out" / "replaced.tex", dir / "moved.tex");
  put(dir / "out" / "replaced.tex", "theirs");
  bool links = linkTo(outside, dir / "out" / "link");

  for (auto [name, identity] : {std::pair{"file.tex", file},
                                {"replaced.tex", replaced},
                                {"kept", kept},
                                {"emptied", emptied},
                                {"link", kept},
                                {"missing", file}}) {
    made->removeMade(name, identity);
  }

  EXPECT_FALSE(fs::exists(dir / "out" / "file.tex"));
  EXPECT_FALSE(fs::exists(dir / "out" / "emptied"));
  EXPECT_TRUE(fs::exists(dir / "out" / "replaced.tex"));
  EXPECT_TRUE(fs::exists(dir / "out" / "kept" / "theirs.tex"));
  if (links) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "out" / "link")));
  }
  for (const char* name : {"a.tex", "b.tex", "deeper/c.tex"}) EXPECT_TRUE(fs::exists(outside / name)) << name;
  // A folder that still holds anything is never emptied to go.
  above->removeMade("out", made->status()->identity);
  EXPECT_TRUE(fs::exists(dir / "out" / "kept" / "theirs.tex"));
}

TEST(Directory, RemovalOfAFolderMadeGoesWhenItIsEmpty) {
  fs::path dir = scratch("korvane-tree-remove-empty");
  Result<Directory> above = Directory::openNamed(dir.string());
  ASSERT_TRUE(above);
  FileIdentity identity;
  {
    Result<Directory> made = above->makeDirectory("out");
    ASSERT_TRUE(made);
    identity = made->status()->identity;
  }
  above->removeMade("out", identity);
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace korvane
