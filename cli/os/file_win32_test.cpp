// What the Windows half of the file layer must get right beyond what the
// end-to-end tests show.
#include "cli/os/file_win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/os/file.h"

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

// The list a pulled folder and its files get at creation: the user alone,
// nothing inherited from the folder above. (wine keeps no lists on the
// file system, so this is checked on the descriptor handed to the system.)
TEST(WindowsFiles, OwnerOnlySecurityLetsTheUserAloneIn) {
  OwnerOnlySecurity security;
  ASSERT_EQ(makeOwnerOnlySecurity(security), static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(&security.descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(&security.descriptor, &present, &list, &defaulted));
  ASSERT_TRUE(present && list != nullptr);
  ACL_SIZE_INFORMATION size{};
  ASSERT_TRUE(GetAclInformation(list, &size, sizeof size, AclSizeInformation));
  ASSERT_EQ(size.AceCount, 1u);
  void* entry = nullptr;
  ASSERT_TRUE(GetAce(list, 0, &entry));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
            OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  LocalBlock user = tokenPart(token, TokenUser);
  CloseHandle(token);
  ASSERT_TRUE(user);
  EXPECT_TRUE(EqualSid(&allowed->SidStart, static_cast<TOKEN_USER*>(user.get())->User.Sid));
}

TEST(WindowsFiles, BothSlashesSeparate) {
  EXPECT_EQ(parentDirectory("C:\\a\\b.json"), "C:\\a");
  EXPECT_EQ(parentDirectory("C:\\a/b.json"), "C:\\a");
  EXPECT_EQ(joinPath("C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(joinPath("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(joinPath("C:/a/", "b"), "C:/a/b");
}

TEST(WindowsFiles, DevicePaths) {
  for (const char* path : {"\\\\.\\C:\\x", "//./C:/x", "\\\\./pipe/x"}) EXPECT_TRUE(isDevicePath(path)) << path;
  for (const char* path : {"\\\\?\\C:\\x", "\\\\server\\share", "C:\\x", ".\\x", "..\\x"}) {
    EXPECT_FALSE(isDevicePath(path)) << path;
  }
}

}  // namespace
}  // namespace korvane
