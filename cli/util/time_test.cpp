/*
 * Checks that times survive parsing and writing unchanged, that years which do not fit four digits
 * are refused, and that the parser accepts no near misses of the format.
 */
#include "cli/util/time.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

TEST(Rfc3339, RoundTrips) {
  // Both ends of the year range, a leap day and offsets of either sign. The 1969 case is a
  // positive instant whose local second is -1, so writing it needs the division that rounds down.
  for (const char* text :
       {"0001-01-01T00:00:00Z", "2026-12-16T23:20:54Z", "2026-12-16T23:20:54.1Z", "2026-12-16T23:20:54.123456789Z",
        "2024-02-29T12:00:00+05:30", "1969-12-31T23:59:59.5-08:00", "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z"}) {
    auto t = parseRfc3339(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(formatRfc3339(*t).value(), text);
  }
  EXPECT_TRUE(Time{}.isZero());
  EXPECT_EQ(formatRfc3339(Time{}).value(), "0001-01-01T00:00:00Z");
  // Outside the loop because the text changes: trailing zeros are dropped.
  EXPECT_EQ(formatRfc3339(*parseRfc3339("2026-01-01T00:00:00.500000000Z")).value(), "2026-01-01T00:00:00.5Z");
  // Instants compare across offsets.
  EXPECT_EQ(parseRfc3339("2026-01-01T01:00:00+01:00")->unixSeconds, parseRfc3339("2026-01-01T00:00:00Z")->unixSeconds);
  EXPECT_EQ(parseRfc3339("1970-01-01T00:00:00Z")->unixSeconds, 0);
}

TEST(Rfc3339, YearsBeyondFourDigitsCannotBeWritten) {
  // The first two lie one second outside the years, within the formatter's spare day, so its year
  // test catches them; the int64 limits stop at its first range test.
  for (std::int64_t seconds : {std::int64_t{253402300800}, std::int64_t{-62167219201},
                               std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    Time t;
    t.unixSeconds = seconds;
    auto text = formatRfc3339(t);
    ASSERT_FALSE(text) << seconds;
    EXPECT_EQ(text.error().message, "Time.MarshalJSON: year outside of range [0,9999]");
  }
}

TEST(Rfc3339, RefusesMalformedTimes) {
  for (const char* text :
       {"", "2026-12-16", "2026-12-16T23:20:54", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z", "2026-01-01T24:00:00Z",
        "2026-01-01T00:60:00Z", "2026-01-01T00:00:60Z", "2026-01-01t00:00:00Z", "2026-01-01T00:00:00z",
        "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00.1234567890Z", "2026-01-01T00:00:00+0100", "2026-01-01T00:00:00Z ",
        "+2026-01-01T00:00:00Z", "2026-1-01T00:00:00Z"}) {
    EXPECT_FALSE(parseRfc3339(text)) << text;
  }
}

}  // namespace
}  // namespace korvane
