/*
 * Runs literal header lines through parseSetCookie and checks what comes back. One table compares
 * whole records member by member; two others append a date or a number to a plain "a=b" cookie and
 * look only at the members it affects; a plain list holds lines that must give no record. A date
 * or number that does not parse must leave the cookie standing and show up word for word in
 * Unparsed. Rows do not depend on one another.
 */
#include "cli/client/set_cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// The result is dereferenced without a check, so the literal must be a valid RFC 3339 time.
Time at(const char* rfc3339) {
  return *parseRfc3339(rfc3339);
}

// Uses EXPECT throughout, so one failing row reports all its differing members at once. A member
// added to CookieRecord needs a line here, or the table cannot notice when it is wrong.
void expectRecord(const CookieRecord& want, const CookieRecord& got) {
  EXPECT_EQ(got.Name, want.Name);
  EXPECT_EQ(got.Value, want.Value);
  EXPECT_EQ(got.Quoted, want.Quoted);
  EXPECT_EQ(got.Path, want.Path);
  EXPECT_EQ(got.Domain, want.Domain);
  // The time is compared by its parts, so the right second held with a different offset still
  // fails.
  EXPECT_EQ(got.Expires.unixSeconds, want.Expires.unixSeconds);
  EXPECT_EQ(got.Expires.nanos, want.Expires.nanos);
  EXPECT_EQ(got.Expires.offsetSeconds, want.Expires.offsetSeconds);
  EXPECT_EQ(got.RawExpires, want.RawExpires);
  EXPECT_EQ(got.MaxAge, want.MaxAge);
  EXPECT_EQ(got.Secure, want.Secure);
  EXPECT_EQ(got.HttpOnly, want.HttpOnly);
  EXPECT_EQ(got.SameSite, want.SameSite);
  EXPECT_EQ(got.Partitioned, want.Partitioned);
  EXPECT_EQ(got.Raw, want.Raw);
  EXPECT_EQ(got.Unparsed, want.Unparsed);
}

using Strings = std::vector<std::string>;

// The expected records name only the members that differ from a fresh
// record; g++ 12 still warns about the members left out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

TEST(SetCookie, ReadsLines) {
  struct Case {
    std::string line;
    CookieRecord want;  // Raw is always the line
  };
  // Designated initializers must follow the order in which CookieRecord declares its members. On
  // repeats the last good attribute wins: Path=/x then Path=/y leaves "/y", while Max-Age=10 then
  // Max-Age=abc keeps 10. SameSite is 2 for Lax, 3 for Strict, 4 for None and 1 for a missing or
  // unknown ASCII value; a value beyond ASCII leaves it unset and goes to Unparsed.
  const Case cases[] = {
      {"korvane_session=abc; Path=/; HttpOnly; SameSite=Lax; Max-Age=3600",
       {.Name = "korvane_session", .Value = "abc", .Path = "/", .MaxAge = 3600, .HttpOnly = true, .SameSite = 2}},
      {" \t a=b;;  ; Secure \r\n", {.Name = "a", .Value = "b", .Secure = true}},
      {"a=\"x y\"", {.Name = "a", .Value = "x y", .Quoted = true}},
      {"a=\"\"", {.Name = "a", .Value = "", .Quoted = true}},
      {"a=", {.Name = "a", .Value = ""}},
      {"a=x y, z=1", {.Name = "a", .Value = "x y, z=1"}},
      // The name is trimmed; the value keeps what lies inside the part.
      {"a = b", {.Name = "a", .Value = " b"}},
      {"a=b; Domain=.Example.COM; Path=/x; Path=/y; secure; HTTPONLY; Partitioned=yes",
       {.Name = "a",
        .Value = "b",
        .Path = "/y",
        .Domain = ".Example.COM",
        .Secure = true,
        .HttpOnly = true,
        .Partitioned = true}},
      {"a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
       {.Name = "a",
        .Value = "b",
        .Expires = at("2015-10-21T07:28:00Z"),
        .RawExpires = "Wed, 21 Oct 2015 07:28:00 GMT"}},
      {"a=b; Expires=Sat, 31 Feb 2024 10:00:00 GMT",
       {.Name = "a",
        .Value = "b",
        .RawExpires = "Sat, 31 Feb 2024 10:00:00 GMT",
        .Unparsed = Strings{"Expires=Sat, 31 Feb 2024 10:00:00 GMT"}}},
      // An Expires that does not parse undoes an earlier one.
      {"a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Expires=never",
       {.Name = "a", .Value = "b", .RawExpires = "never", .Unparsed = Strings{"Expires=never"}}},
      {"a=b; Max-Age=10; Max-Age=abc", {.Name = "a", .Value = "b", .MaxAge = 10, .Unparsed = Strings{"Max-Age=abc"}}},
      {"a=b; Foo=bar; Priority=High; Secure",
       {.Name = "a", .Value = "b", .Secure = true, .Unparsed = Strings{"Foo=bar", "Priority=High"}}},
      {"a=b; samesite=STRICT", {.Name = "a", .Value = "b", .SameSite = 3}},
      {"a=b; SameSite=None", {.Name = "a", .Value = "b", .SameSite = 4}},
      {"a=b; SameSite=", {.Name = "a", .Value = "b", .SameSite = 1}},
      {"a=b; SameSite", {.Name = "a", .Value = "b", .SameSite = 1}},
      {"a=b; SameSite=weird", {.Name = "a", .Value = "b", .SameSite = 1}},
      {"a=b; SameSite=L\xc3\xa1x", {.Name = "a", .Value = "b", .Unparsed = Strings{"SameSite=L\xc3\xa1x"}}},
      // A value with a quote, a backslash or a control byte is kept aside.
      {"a=b; Path=\"/x\"; Domain=a\\b; Path=/\x01",
       {.Name = "a", .Value = "b", .Unparsed = Strings{"Path=\"/x\"", "Domain=a\\b", "Path=/\x01"}}},
      // Attributes named beyond ASCII vanish without a trace.
      {"a=b; Caf\xc3\xa9=1; \xff; Secure", {.Name = "a", .Value = "b", .Secure = true}},
  };
  for (const Case& c : cases) {
    // Failures inside expectRecord point at the same few source lines for any row; the trace tells
    // which header line was being read.
    SCOPED_TRACE(c.line);
    auto got = parseSetCookie(c.line);
    ASSERT_TRUE(got);
    CookieRecord want = c.want;
    // Raw is filled in here to spare the rows a second copy. It is the untouched input, so the row
    // with blanks and "\r\n" around it expects them back although Name and Value are trimmed.
    want.Raw = c.line;
    expectRecord(want, *got);
  }
}

#pragma GCC diagnostic pop

// The "=" must stand before the first ";", so "justaname; a=b" fails. A quote is accepted only as
// a pair around the whole value, and a tab inside the value is refused where a space is not.
TEST(SetCookie, RefusesLines) {
  for (const char* line :
       {"", " \t\r\n", "justaname", "justaname; a=b", "=x", " =x", "a b=c", "a(b)=c", "caf\xc3\xa9=1", "a=\"", "a=\"x",
        "a=x\"", "a=\"x\"y\"", "a=b\\c", "a=\x7f", "a=\tb", "a=b\x01", "a=caf\xc3\xa9"}) {
    // EXPECT lets the remaining lines run after a failure.
    EXPECT_FALSE(parseSetCookie(line)) << line;
  }
}

TEST(SetCookie, ReadsExpiresDates) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: the date does not parse
  };
  // Day and year need their full two and four digits, but the hour may have one: "7:05:09" is
  // read. Dashes must stand on both sides of the month or on neither. The day must exist in that
  // year, so 29 Feb passes for 2024 and fails for 2023. Month names match in any case, zone names
  // only in capitals.
  const Case cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", "2015-10-21T07:28:00Z"},
      {"Wed, 21-Oct-2015 07:28:00 GMT", "2015-10-21T07:28:00Z"},
      {"Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01T00:00:00Z"},
      {"wed, 21 OCT 2015 07:28:00 UTC", "2015-10-21T07:28:00Z"},
      // The weekday is not checked; other zones count as UTC.
      {"Mon, 29 Feb 2024 7:05:09 PST", "2024-02-29T07:05:09Z"},
      {"Fri, 31 Dec 9999 23:59:59 CEST", "9999-12-31T23:59:59Z"},
      {"tomorrow", nullptr},
      {"", nullptr},
      {"Wed, 21 Oct 2015 07:28:00", nullptr},
      {"Wed, 21 Oct 2015 07:28:00 gmt", nullptr},
      {"Wed, 21 Oct 2015 07:28:00 GMT+1", nullptr},
      {"Wed, 21 Oct 2015 07:28:00 Z", nullptr},
      {"Wed, 21 Oct 2015 07:28:00 GMTGMT", nullptr},
      {"Wed, 21-Oct 2015 07:28:00 GMT", nullptr},
      {"Wednesday, 21 Oct 2015 07:28:00 GMT", nullptr},
      {"Wed 21 Oct 2015 07:28:00 GMT", nullptr},
      {"Wed, 1 Oct 2015 07:28:00 GMT", nullptr},
      {"Wed, 21 Oct 15 07:28:00 GMT", nullptr},
      {"Wed, 21 Okt 2015 07:28:00 GMT", nullptr},
      {"Thu, 29 Feb 2023 00:00:00 GMT", nullptr},
      {"Wed, 00 Oct 2015 07:28:00 GMT", nullptr},
      {"Wed, 21 Oct 2015 24:00:00 GMT", nullptr},
      {"Wed, 21 Oct 2015 07:60:00 GMT", nullptr},
      {"Wed, 21 Oct 2015 07:28:60 GMT", nullptr},
      {"Wed, 21 Oct 2015 07:8:00 GMT", nullptr},
      {"Wed, 21 Oct 2015 123:28:00 GMT", nullptr},
      {"Wed, 2015-10-21 07:28:00 GMT", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Kept whole because the same text is both the input and the entry expected in Unparsed.
    std::string attribute = std::string("Expires=") + c.text;
    auto got = parseSetCookie("a=b; " + attribute);
    ASSERT_TRUE(got);
    // Checked before the branch: the written date is kept whether or not it parses.
    EXPECT_EQ(got->RawExpires, c.text);
    if (c.want != nullptr) {
      EXPECT_EQ(formatRfc3339(got->Expires).value(), c.want);
      // An attribute that was understood must not be set aside as well.
      EXPECT_FALSE(got->Unparsed);
    } else {
      // A refused date leaves the zero time, so RawExpires alone shows that one was given.
      EXPECT_TRUE(got->Expires.isZero());
      EXPECT_EQ(got->Unparsed, Strings{attribute});
    }
  }
}

TEST(SetCookie, ReadsMaxAge) {
  struct Case {
    const char* text;
    std::int64_t want;  // 0: the value does not parse
  };
  // Zero and below become -1, which keeps 0 free to mean that no usable Max-Age was given. Leading
  // zeros are refused in "007", yet "00" still counts as zero. The largest 64-bit number is read,
  // and one more is refused instead of being clamped.
  const Case cases[] = {
      {"3600", 3600},
      {"+7", 7},
      {"0", -1},
      {"-0", -1},
      {"-5", -1},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", -1},
      {"abc", 0},
      {"007", 0},
      {"00", -1},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"1.5", 0},
      {"1e3", 0},
      {" 5", 0},
      {"9223372036854775808", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string attribute = std::string("Max-Age=") + c.text;
    auto got = parseSetCookie("a=b; " + attribute);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->MaxAge, c.want);
    // No value that parses yields 0, so one comparison covers both kinds of row: "0" wants -1 and
    // nothing set aside, "abc" wants 0 and an Unparsed entry.
    EXPECT_EQ(got->Unparsed.has_value(), c.want == 0);
  }
  // Without "=" the value is empty.
  EXPECT_EQ(parseSetCookie("a=b; Max-Age")->Unparsed, Strings{"Max-Age"});
}

}  // namespace
}  // namespace korvane
