/*
 * Converts between calendar text and a count of seconds since 1970, in plain integer arithmetic
 * without the C library's time zone functions. Writing shifts the instant by its offset, splits it
 * into days and seconds of the day, and turns the days into a date. Parsing checks each field by
 * position, turns the date into days and takes the offset off again. The offset is kept beside the
 * instant, so a parsed time is written back in the zone it came in.
 */
#include "cli/util/time.h"

#include <chrono>
#include <cstdio>

namespace korvane {

// Howard Hinnant's algorithms for the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March here, which puts the leap day last: January and February belong
  // to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The 399 makes the division round down for negative years:
  // -1 falls in era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year: March 1 gives 0, January 1 gives (153 * 10 + 2) / 5 = 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, y is 1969,
  // era 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. On an era's last day, 146096, this gives
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would reach 400, a year outside
  // the era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months since March: 0 is March, 10 is January.
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

Time Time::now() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Time t;
  t.unixSeconds = ns / 1000000000;
  t.nanos = static_cast<std::int32_t>(ns % 1000000000);
  // Before 1970 the division truncates toward zero and leaves a negative remainder. Borrowing a
  // second keeps nanos in 0 to 999999999: -1 ns becomes second -1 with 999999999 ns.
  if (t.nanos < 0) {
    t.nanos += 1000000000;
    t.unixSeconds -= 1;
  }
  return t;
}

namespace {

// Division rounding down. Second -1 belongs to day -1, at second 86399 of it; plain division would
// say day 0 and a negative time of day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

Result<std::string> formatRfc3339(const Time& time) {
  // Years 0 to 9999 only: 0000-01-01T00:00:00 and 9999-12-31T23:59:59 in
  // Unix seconds, with a day to spare for any zone offset.
  constexpr std::int64_t kFirst = -62167219200 - 86400;
  constexpr std::int64_t kLast = 253402300799 + 86400;
  constexpr std::string_view kOutOfRange = "Time.MarshalJSON: year outside of range [0,9999]";
  // Tested before the offset is added, so that extreme values cannot overflow the sum.
  if (time.unixSeconds < kFirst || time.unixSeconds > kLast) return fail(std::string(kOutOfRange));
  std::int64_t local = time.unixSeconds + time.offsetSeconds;
  std::int64_t days = floorDiv(local, 86400);
  std::int64_t secs = local - days * 86400;
  std::int64_t year;
  int month, day;
  civilFromDays(days, year, month, day);
  // The spare day let through times just outside the range; the local year decides.
  // 9999-12-31T23:59:59Z at +01:00 falls in year 10000 and is refused.
  if (year < 0 || year > 9999) return fail(std::string(kOutOfRange));
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(year), month, day,
                        static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out(buf, n);
  if (time.nanos != 0) {
    // Nine digits, zero-padded, then the trailing zeros go: 500000000 becomes .5. Since nanos is
    // not 0 here, a nonzero digit stops the loop before the point.
    std::snprintf(buf, sizeof buf, ".%09d", time.nanos);
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (time.offsetSeconds == 0) {
    out += 'Z';
  } else {
    // The sign is taken before splitting into hours and minutes: -1800 is -30 minutes, whose hour
    // part is 0 and would lose it.
    int off = time.offsetSeconds / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 60, off % 60);
    out += buf;
  }
  return out;
}

namespace {

// Reads exactly `count` digits at `pos`, with no sign or space allowed. Callers ask for nine at
// most, which fits an int.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

bool isLeapYear(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<Time> parseRfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length test must come before the separators are indexed directly; 19 is the length up to
  // the seconds.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) ||
      s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is checked first because daysInMonth uses it as an index. Second 60 is refused, so
  // leap seconds cannot be read.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    std::size_t count = pos - start;
    if (count < 1 || count > 9) return std::nullopt;
    // Scales the fraction to nanoseconds: .5 has one digit, so 5 is multiplied by 100000000.
    int scale = 1;
    for (std::size_t i = count; i < 9; ++i) scale *= 10;
    int value;
    digits(s, start, count, value);
    nanos = value * scale;
  }
  std::int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // Two digits after the sign do not prove that a colon follows, hence the bounds test before
    // s[pos + 3].
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  Time t;
  // The fields are local time, so the offset is subtracted: 01:00 at +01:00 is 00:00 UTC.
  t.unixSeconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

}  // namespace korvane
