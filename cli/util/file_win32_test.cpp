// What the Windows half of the file layer must get right beyond what the
// end-to-end tests show.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/util/file.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
  fs::path dir = fs::path(testing::TempDir()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(WindowsFiles, DeviceNamesMakeNoFile) {
  fs::path dir = scratch("korvane-devices");
  // A legacy device name opens the device in any folder; "a." would be "a".
  for (const char* name : {"nul.txt", "NUL", "con .txt", "aux.tex", "com1.txt"}) {
    auto file = NewFile::create((dir / name).string());
    EXPECT_FALSE(file) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(WindowsFiles, ReasonsReadLikeTheOthers) {
  // ERROR_FILE_NOT_FOUND: one line, small first letter, no full stop.
  std::string reason = osReason(2);
  ASSERT_FALSE(reason.empty());
  EXPECT_TRUE(reason[0] >= 'a' && reason[0] <= 'z') << reason;
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_NE(reason.back(), '.') << reason;
}

TEST(WindowsFiles, AFileWhereAFolderShouldBeIsAnError) {
  fs::path dir = scratch("korvane-blocked");
  ASSERT_TRUE(NewFile::create((dir / "plain").string())->close());
  auto read = readFileIfExists((dir / "plain" / "session.json").string(), 100);
  EXPECT_FALSE(read);
  auto missing = readFileIfExists((dir / "missing" / "session.json").string(), 100);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST(WindowsFiles, BothSlashesSeparate) {
  EXPECT_EQ(parentDirectory("C:\\a\\b.json"), "C:\\a");
  EXPECT_EQ(parentDirectory("C:\\a/b.json"), "C:\\a");
  EXPECT_EQ(joinPath("C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(joinPath("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(joinPath("C:/a/", "b"), "C:/a/b");
}

}  // namespace
}  // namespace korvane
