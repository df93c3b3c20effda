// Points in time as korvane stores them: an instant with the zone offset it
// was written in, and its RFC 3339 text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/util/error.h"

namespace korvane {

struct Time {
  // Seconds since 1970-01-01T00:00:00Z and the nanoseconds within.
  std::int64_t unixSeconds = kZeroSeconds;
  std::int32_t nanos = 0;
  // The zone offset east of UTC, used only when the time is written.
  std::int32_t offsetSeconds = 0;

  // 0001-01-01T00:00:00Z, the time that means "no time".
  static constexpr std::int64_t kZeroSeconds = -62135596800;

  bool isZero() const { return unixSeconds == kZeroSeconds && nanos == 0; }
  static Time now();
  // Compares instants, whatever their offsets.
  bool after(const Time& other) const {
    return unixSeconds != other.unixSeconds ? unixSeconds > other.unixSeconds : nanos > other.nanos;
  }
};

// Date, time, up to nine fraction digits with trailing zeros dropped, then
// "Z" or the offset as +hh:mm. Fails for years outside 0 to 9999.
Result<std::string> formatRfc3339(const Time& time);

// The inverse of formatRfc3339; also takes any fraction of 1 to 9 digits.
std::optional<Time> parseRfc3339(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day);
bool isLeapYear(std::int64_t year);
// 28 to 31; `month` is 1 to 12.
int daysInMonth(std::int64_t year, int month);

}  // namespace korvane
