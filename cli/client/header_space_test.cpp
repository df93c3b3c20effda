/*
 * Runs each text through both trimming modes, so that a row shows where they differ.
 */
#include "cli/client/header_space.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(HeaderSpace, Trimmed) {
  struct Case {
    std::string_view text;
    std::string_view atTheBack;
    std::string_view atBothEnds;
  };
  // In " \r a \n " the front loses one space and stops at the CR unless breaks are trimmed there
  // too; vertical tab and form feed are no blanks.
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

}  // namespace
}  // namespace korvane
