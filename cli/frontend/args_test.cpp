/*
 * Pins down how command lines are parsed and how the parsed values are read back. The first test
 * runs a table of argument lists through parse and compares either the whole result or the exact
 * error message. The other two build Args by hand, without parse, so that number, positions, flag
 * and option are checked on chosen contents alone.
 */
#include "cli/frontend/args.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// One row of the table. A non-empty error means the parse must fail with exactly that message, and
// the loop then ignores the command, positional and options fields.
struct ParseCase {
  std::vector<std::string> argv;
  std::string command;  // empty when the parse fails
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> options;
  std::string error;
};

TEST(Parse, Cases) {
  const ParseCase cases[] = {
      {{}, "help", {}, {}, ""},
      {{"--url", "http://x"}, "help", {}, {{"url", "http://x"}}, ""},
      {{"--version"}, "version", {}, {}, ""},
      {{"--version", "2"}, "help", {}, {{"version", "2"}}, ""},
      {{"read", "w1x", "--version"}, "", {}, {}, "Missing value for --version"},
      {{"whoami", "--version"}, "", {}, {}, "Missing value for --version"},
      {{"--version=3"}, "help", {}, {{"version", "3"}}, ""},
      {{"read", "--help"}, "help", {}, {}, ""},
      {{"-h"}, "help", {}, {}, ""},
      {{"--help", "--bogus"}, "help", {}, {}, ""},
      {{"--bogus", "--help"}, "", {}, {}, "Unknown option: --bogus"},
      {{"--help=1"}, "", {}, {}, "Unknown option: --help=1"},
      {{"read", "w1x", "--", "--help", "--"}, "read", {"w1x", "--help", "--"}, {}, ""},
      {{"--", "-odd", "x"}, "-odd", {"x"}, {}, ""},
      {{"-"}, "", {}, {}, "Unknown option: -"},
      {{"-x"}, "", {}, {}, "Unknown option: -x"},
      {{"-url=x"}, "", {}, {}, "Unknown option: -url=x"},
      {{"--foo=bar"}, "", {}, {}, "Unknown option: --foo=bar"},
      {{"--URL", "x"}, "", {}, {}, "Unknown option: --URL"},
      {{"pull", "-o", "dir"}, "pull", {}, {{"output", "dir"}}, ""},
      {{"-o=dir"}, "", {}, {}, "Unknown option: -o=dir"},
      {{"pull", "-o"}, "", {}, {}, "Missing value for --output"},
      {{"--demo"}, "help", {}, {{"demo", "true"}}, ""},
      {{"--demo=true"}, "help", {}, {{"demo", "true"}}, ""},
      {{"--demo=false"}, "help", {}, {{"demo", "false"}}, ""},
      {{"upload", "--demo", "false"}, "upload", {"false"}, {{"demo", "true"}}, ""},
      {{"--demo=TRUE"}, "", {}, {}, "--demo expects true/false"},
      {{"--demo=yes"}, "", {}, {}, "--demo expects true/false"},
      {{"--demo=1"}, "", {}, {}, "--demo expects true/false"},
      {{"--demo="}, "", {}, {}, "--demo expects true/false"},
      {{"--note=a=b"}, "help", {}, {{"note", "a=b"}}, ""},
      {{"--note", "--demo"}, "help", {}, {{"note", "--demo"}}, ""},
      {{"--note", "--help", "x"}, "x", {}, {{"note", "--help"}}, ""},
      {{"--note", "--"}, "help", {}, {{"note", "--"}}, ""},
      {{"--note="}, "help", {}, {{"note", ""}}, ""},
      {{"--version", "1", "--version", "2"}, "help", {}, {{"version", "2"}}, ""},
      {{"", "read", "w"}, "read", {"w"}, {}, ""},
      {{"read", "w", "--url=http://a", "--hide-demos"},
       "read",
       {"w"},
       {{"hide-demos", "true"}, {"url", "http://a"}},
       ""},
  };
  for (const auto& c : cases) {
    // Brackets around each word keep empty words visible in a failure: the list of an empty word,
    // read and w shows as [][read][w].
    std::string shown;
    for (const auto& a : c.argv) shown += "[" + a + "]";
    auto args = parse(c.argv);
    if (!c.error.empty()) {
      // ASSERT ends the whole test here, since error() is read next and needs a failed result;
      // later rows are then not run.
      ASSERT_FALSE(args) << shown;
      EXPECT_EQ(args.error().message, c.error) << shown;
      // A parse error carries a message only, with no status set.
      EXPECT_FALSE(args.error().status);
      continue;
    }
    ASSERT_TRUE(args) << shown << ": " << args.error().message;
    EXPECT_EQ(args->command, c.command) << shown;
    EXPECT_EQ(args->positional, c.positional) << shown;
    // The whole map is compared, so an option stored by mistake fails the row too.
    EXPECT_EQ(args->options, c.options) << shown;
  }
}

TEST(Args, Number) {
  // Leading zeros stay decimal, and the last value is the largest a signed 64-bit integer holds.
  const std::pair<const char*, std::int64_t> good[] = {{"007", 7}, {"+5", 5}, {"9223372036854775807", INT64_MAX}};
  for (auto [text, want] : good) {
    Args args{"read", {}, {{"version", text}}};
    auto n = args.number("version", true);
    ASSERT_TRUE(n) << text;
    EXPECT_EQ(*n, want);
  }
  // Each text fails though the option is not required here: + and - leave no digits, -0 falls to
  // its sign, and 9223372036854775808 is one past the largest value.
  for (const char* text : {"0", "-3", "-0", "5.0", "1e3", "1 ", " 1", "1_000", "+", "-", "9223372036854775808",
                           "-9223372036854775809", "0x10"}) {
    Args args{"read", {}, {{"version", text}}};
    auto n = args.number("version", false);
    ASSERT_FALSE(n) << text;
    EXPECT_EQ(n.error().message, "--version must be a positive integer");
  }
  // An empty text counts as absent, giving 0 or the required message; limit, which is not in the
  // map at all, gets that same message.
  Args empty{"read", {}, {{"version", ""}}};
  EXPECT_EQ(empty.number("version", false).value(), 0);
  EXPECT_EQ(empty.number("version", true).error().message, "--version is required");
  EXPECT_EQ(empty.number("limit", true).error().message, "--limit is required");
}

TEST(Args, PositionsAndFlags) {
  // undo holds false and remove is missing; flag must report both as not set.
  Args args{"read", {"a", "b"}, {{"demo", "true"}, {"undo", "false"}}};
  EXPECT_TRUE(args.positions(2));
  EXPECT_EQ(args.positions(1).error().message, "read expects 1 positional argument(s); see korvane --help");
  EXPECT_TRUE(args.flag("demo"));
  EXPECT_FALSE(args.flag("undo"));
  EXPECT_FALSE(args.flag("remove"));
  EXPECT_EQ(args.option("remove"), "");
}

}  // namespace
}  // namespace korvane
