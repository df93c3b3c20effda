/*
 * Pins down which paths safePath accepts, which of its two refusals it gives, and which further
 * names windowsDeviceFree refuses. Both tests run a table of paths and compare the whole error
 * message, so the wording and the quoting of the path are checked along with the verdict. A last
 * test checks quote by itself, on which those messages depend.
 */
#include "cli/snapshot/safe_path.h"

#include <gtest/gtest.h>

#include "cli/util/quote.h"

namespace korvane {
namespace {

TEST(SafePath, Judgements) {
  struct Case {
    std::string path;
    const char* verdict;  // "" for acceptable
  };
  // Segments are judged from left to right, and the form and characters of a segment before its
  // device name. So "a?/con" is unsafe because of its first segment, while "con/a?" is reserved
  // before the question mark is reached.
  const Case cases[] = {
      {"", "Unsafe path: \"\""},
      {"/notes/a.tex", "Unsafe path: \"/notes/a.tex\""},
      {"C:notes.tex", "Unsafe path: \"C:notes.tex\""},
      {"a\\b", "Unsafe path: \"a\\\\b\""},
      {"a//b", "Unsafe path: \"a//b\""},
      {"a/", "Unsafe path: \"a/\""},
      {"./a", "Unsafe path: \"./a\""},
      {"a/../b", "Unsafe path: \"a/../b\""},
      {"../x", "Unsafe path: \"../x\""},
      {"a/b.", "Unsafe path: \"a/b.\""},
      {"a./b", "Unsafe path: \"a./b\""},
      {"a/b ", "Unsafe path: \"a/b \""},
      {"...", "Unsafe path: \"...\""},
      {"a/b\tc", "Unsafe path: \"a/b\\tc\""},
      {"a\nb", "Unsafe path: \"a\\nb\""},
      {"a\x01"
       "b",
       "Unsafe path: \"a\\x01b\""},
      {"a?/con", "Unsafe path: \"a?/con\""},
      {"con/a?", "Reserved Windows path: \"con/a?\""},
      {"notes/con.txt", "Reserved Windows path: \"notes/con.txt\""},
      {"AUX", "Reserved Windows path: \"AUX\""},
      {"Nul.tar.gz", "Reserved Windows path: \"Nul.tar.gz\""},
      {"lpt9.md", "Reserved Windows path: \"lpt9.md\""},
      {"src/com1", "Reserved Windows path: \"src/com1\""},
      {"c\xC3\xB3n", ""},  // ó does not upper-case to O
      {"co\xC5\xBF", ""},
      {".hidden/x", ""},
      {"a/.b", ""},
      {"con-notes.txt", ""},
      {"conx", ""},
      {"com0", ""},
      {"COM10", ""},
      {"lpt", ""},
      {"con .txt", ""},
      {"com\xC2\xB9", ""},  // superscript one
      {"th\xC3\xA9or\xC3\xA8me/preuve.tex", ""},
      {"a\xFF"
       "b",
       ""},
      {"a\x7F"
       "b",
       ""},
      {"a<b", "Unsafe path: \"a<b\""},
      {"a|b", "Unsafe path: \"a|b\""},
      {"a*b", "Unsafe path: \"a*b\""},
      {"a\"b", "Unsafe path: \"a\\\"b\""},
  };
  for (const auto& c : cases) {
    auto status = safePath(c.path);
    if (*c.verdict == '\0') {
      EXPECT_TRUE(status) << c.path << ": " << status.error().message;
    } else {
      // ASSERT rather than EXPECT: the next line reads the error, which exists only when the path
      // was refused. A path wrongly accepted therefore ends the test, and the cases after it do
      // not run.
      ASSERT_FALSE(status) << c.path;
      EXPECT_EQ(status.error().message, c.verdict);
    }
  }
}

// For "con .txt" safePath compares "con " with its space and finds no device, while
// windowsDeviceFree drops the space first. Only spaces at the end of the base go, so " con.txt"
// passes, and a port takes a single digit, so "COM10" and a doubled superscript one pass too.
TEST(SafePath, NamesWindowsOpensAsDevices) {
  struct Case {
    std::string path;
    bool device;
  };
  // Accepted by the rule above, and yet devices wherever Windows meets them.
  const Case cases[] = {
      {"con .txt", true},
      {"notes/Con  .tex", true},
      {"nul .tar.gz/a", true},
      {"com\xC2\xB9", true},  // superscript one
      {"a/LPT\xC2\xB2.txt", true},
      {"COM\xC2\xB3 .x", true},
      {"con-notes.txt", false},
      {"conx", false},
      {" con.txt", false},
      {"com0", false},
      {"COM10", false},
      {"com\xC2\xB9\xC2\xB9", false},
      {"com\xE2\x81\xB4", false},  // superscript four
      {"lpt", false},
      {"main.tex", false},
  };
  for (const auto& c : cases) {
    auto status = windowsDeviceFree(c.path);
    if (!c.device) {
      EXPECT_TRUE(status) << c.path << ": " << status.error().message;
    } else {
      ASSERT_FALSE(status) << c.path;
      EXPECT_EQ(status.error().message, "Reserved Windows path: " + quote(c.path));
    }
  }
}

TEST(Quote, ShowsEveryByte) {
  EXPECT_EQ(quote(""), "\"\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("\a\b\f\n\r\t\v"), "\"\\a\\b\\f\\n\\r\\t\\v\"");
  EXPECT_EQ(quote("\x01\x7F\xFF"), "\"\\x01\\x7f\\xff\"");
  EXPECT_EQ(quote("th\xC3\xA9or\xC3\xA8me"), "\"th\xC3\xA9or\xC3\xA8me\"");
  // Characters that would not show are escaped by code point, with four hex digits here and eight
  // for the one beyond U+FFFF below; visible ones such as the emoji stay as they are.
  EXPECT_EQ(quote("\xC2\xA0\xE2\x80\xA8"), "\"\\u00a0\\u2028\"");  // no-break space, line separator
  EXPECT_EQ(quote("\xF3\xA0\x80\x81"), "\"\\U000e0001\"");         // a format character
  EXPECT_EQ(quote("\xF0\x9F\x98\x80"), "\"\xF0\x9F\x98\x80\"");
}

}  // namespace
}  // namespace korvane
