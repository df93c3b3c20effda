/*
 * Pins down what is trimmed in each mode and which bytes a header value may hold.
 */
#include "cli/client/header_text.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(HeaderText, Trimmed) {
  struct Case {
    std::string_view text;
    std::string_view atTheBack;
    std::string_view atBothEnds;
  };
  // The row "\r\n a=b" tells the modes apart: only atBothEnds gets past the leading CR to the
  // space behind it.
  const Case cases[] = {
      {" \tSet-Cookie: a=b \t\r\n", "Set-Cookie: a=b", "Set-Cookie: a=b"},
      {"\r\n", "", ""},
      {"\r\n a=b", "\r\n a=b", "a=b"},
      {" \r a \n ", "\r a", "a"},
      {"a \v\f", "a \v\f", "a \v\f"},
      {" \t ", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimHeaderSpace(c.text, LineBreaks::atTheBack), c.atTheBack) << c.text;
    EXPECT_EQ(trimHeaderSpace(c.text, LineBreaks::atBothEnds), c.atBothEnds) << c.text;
  }
}

TEST(HeaderText, HeaderValues) {
  EXPECT_TRUE(isHeaderValue("tok-1\tb \xC3\xA9"));
  EXPECT_TRUE(isHeaderValue(""));
  // The text with a NUL needs its length of 3 given, since a view made from the bare literal would
  // end at the NUL and hold just "a", a valid value.
  for (std::string_view bad : std::initializer_list<std::string_view>{"a\r\nX-Injected: yes", "a\n", "a\r",
                                                                      std::string_view("a\0b", 3), "a\x7F", "\x01"}) {
    EXPECT_FALSE(isHeaderValue(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvane
