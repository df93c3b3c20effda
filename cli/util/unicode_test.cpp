#include "cli/util/unicode.h"

#include <gtest/gtest.h>

namespace korvane::unicode {
namespace {

TEST(Unicode, SimpleCaseMappings) {
  EXPECT_EQ(upper("po\xC5\xBFt"), "POST");                     // long s
  EXPECT_EQ(upper("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");  // été
  EXPECT_EQ(lower("YES"), "yes");
  EXPECT_EQ(lower("\xE2\x84\xAA"), "k");     // KELVIN SIGN
  EXPECT_EQ(upper("\xC3\x9F"), "\xC3\x9F");  // ß has no single-character upper case
  EXPECT_EQ(upper("a\xFF"
                  "b"),
            "A\xFF"
            "B");  // bytes that are not UTF-8 stay
  EXPECT_EQ(toUpper(0x1E921), 0x1E921u);
  EXPECT_EQ(toLower(0x1E900), 0x1E922u);
}

TEST(Unicode, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trimSpace(" \t\r\n\v\f yes \r\n"), "yes");
  EXPECT_EQ(trimSpace("\xC2\xA0\xE3\x80\x80 a b \xE2\x80\xA8\xC2\x85"), "a b");  // NBSP, ideographic space, U+2028, NEL
  EXPECT_EQ(trimSpace("\xE2\x80\x8B"
                      "a"),
            "\xE2\x80\x8B"
            "a");  // zero width space is not white space
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace("a\xFF"), "a\xFF");
  EXPECT_EQ(trimSpace("\xFF "), "\xFF");
  EXPECT_TRUE(isSpace(0x85));
  EXPECT_FALSE(isSpace(0x200B));
}

}  // namespace
}  // namespace korvane::unicode
