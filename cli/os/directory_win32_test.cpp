// The kinds Windows' attributes and reparse tags make: wine makes no cloud
// placeholder, deduplicated file or junction, so the classification is
// checked on its own.
#include <gtest/gtest.h>

#include <cstdint>

#include "cli/os/reparse_win32.h"

namespace korvane {
namespace {

TEST(WindowsDirectory, ReparseTagsThatAreLinks) {
  constexpr std::uint32_t file = 0x20;  // FILE_ATTRIBUTE_ARCHIVE: any plain file
  constexpr std::uint32_t dir = kWindowsDirectory;
  constexpr std::uint32_t reparse = kWindowsReparsePoint;
  struct Case {
    const char* name;
    std::uint32_t attributes;
    std::uint32_t tag;
    EntryKind kind;
  };
  // With the reparse attribute set, bit 0x20000000 of the tag decides: tags starting 0xA carry it
  // and give a symlink, even when the directory attribute is set too; those starting 0x8 or 0x9
  // lack it, so the entry stays the file or folder its attributes show. Tag 0 with the attribute
  // counts as a link as well. Without the attribute the tag is ignored, so 0xA000000C on a plain
  // file stays regular.
  const Case cases[] = {
      {"plain file", file, 0, EntryKind::regular},
      {"plain folder", dir, 0, EntryKind::directory},
      {"a stray tag without the attribute", file, 0xA000000C, EntryKind::regular},
      {"symbolic link to a file", file | reparse, 0xA000000C, EntryKind::symlink},
      {"symbolic link to a folder", dir | reparse, 0xA000000C, EntryKind::symlink},
      {"junction", dir | reparse, 0xA0000003, EntryKind::symlink},
      {"WSL link", file | reparse, 0xA000001D, EntryKind::symlink},
      {"a tag the system does not tell (wine)", dir | reparse, 0, EntryKind::symlink},
      {"cloud file placeholder", file | reparse, 0x9000001A, EntryKind::regular},
      {"cloud folder placeholder", dir | reparse, 0x9000101A, EntryKind::directory},
      {"cloud file, last flavour", file | reparse, 0x9000F01A, EntryKind::regular},
      {"OneDrive", dir | reparse, 0x80000021, EntryKind::directory},
      {"deduplicated file", file | reparse, 0x80000013, EntryKind::regular},
      {"container layer", file | reparse, 0x80000018, EntryKind::regular},
      {"projected file system", dir | reparse, 0x9000001C, EntryKind::directory},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row by its
  // name.
  for (const Case& c : cases) EXPECT_EQ(entryKindOf(c.attributes, c.tag), c.kind) << c.name;
}

}  // namespace
}  // namespace korvane
