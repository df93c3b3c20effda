#include "cli/client/set_cookie.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/client/header_text.h"
#include "cli/util/unicode.h"

namespace korvane {

namespace {

// Printable ASCII without the bytes that would end or confuse a Cookie
// header. Space and comma pass, as browsers send them back unharmed.
bool isValueText(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || c == '"' || c == ';' || c == '\\') return false;
  }
  return true;
}

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

// An optional sign and decimal digits within 64 bits; a nonzero number may
// not start with '0', so "0" passes and "007" does not.
std::optional<std::int64_t> parseMaxAge(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes '-' but not '+'.
  std::string_view number = s.front() == '+' ? digits : s;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (value != 0 && s.front() == '0') return std::nullopt;
  return value;
}

constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a date piece by piece from the front of the text.
struct DateReader {
  std::string_view rest;

  bool literal(std::string_view expected) {
    if (!rest.starts_with(expected)) return false;
    rest.remove_prefix(expected.size());
    return true;
  }

  // Exactly `min` to `max` decimal digits.
  bool number(std::size_t min, std::size_t max, int& value) {
    std::size_t n = 0;
    value = 0;
    while (n < max && n < rest.size() && rest[n] >= '0' && rest[n] <= '9') value = value * 10 + (rest[n++] - '0');
    if (n < min) return false;
    rest.remove_prefix(n);
    return true;
  }

  // One of `names` in any case; `index` is its place in the list.
  template <std::size_t N>
  bool name(const std::array<std::string_view, N>& names, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (rest.size() >= 3 && unicode::asciiLower(rest.substr(0, 3)) == unicode::asciiLower(names[i])) {
        index = static_cast<int>(i);
        rest.remove_prefix(3);
        return true;
      }
    }
    return false;
  }

  // A zone abbreviation of three to five capital letters. Any zone counts
  // as UTC: servers write GMT, and no other name can be trusted to mean
  // one offset.
  bool zone() {
    if (rest.size() < 3 || rest.size() > 5) return false;
    for (char c : rest) {
      if (c < 'A' || c > 'Z') return false;
    }
    rest = {};
    return true;
  }
};

// "Wed, 21 Oct 2015 07:28:00 GMT", or the older "Wed, 21-Oct-2015 07:28:00 GMT".
std::optional<Time> parseExpires(std::string_view text, char separator) {
  DateReader r{text};
  int weekday, day, month, year, hour, minute, second;
  const std::string_view sep(&separator, 1);
  if (!r.name(kWeekdays, weekday) || !r.literal(", ") || !r.number(2, 2, day) || !r.literal(sep) ||
      !r.name(kMonths, month) || !r.literal(sep) || !r.number(4, 4, year) || !r.literal(" ") || !r.number(1, 2, hour) ||
      !r.literal(":") || !r.number(2, 2, minute) || !r.literal(":") || !r.number(2, 2, second) || !r.literal(" ") ||
      !r.zone()) {
    return std::nullopt;
  }
  ++month;
  if (day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  Time t;
  t.unixSeconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return t;
}

void keepUnparsed(CookieRecord& cookie, std::string_view part) {
  if (!cookie.Unparsed) cookie.Unparsed.emplace();
  cookie.Unparsed->emplace_back(part);
}

// Applies one attribute; false when it does not parse and belongs in Unparsed.
bool applyAttribute(CookieRecord& cookie, const std::string& name, std::string_view value) {
  if (name == "samesite") {
    std::string mode = unicode::asciiLower(value);
    cookie.SameSite = mode == "lax" ? 2 : mode == "strict" ? 3 : mode == "none" ? 4 : 1;
  } else if (name == "secure") {
    cookie.Secure = true;
  } else if (name == "httponly") {
    cookie.HttpOnly = true;
  } else if (name == "partitioned") {
    cookie.Partitioned = true;
  } else if (name == "domain") {
    cookie.Domain = value;
  } else if (name == "path") {
    cookie.Path = value;
  } else if (name == "max-age") {
    auto seconds = parseMaxAge(value);
    if (!seconds) return false;
    cookie.MaxAge = *seconds <= 0 ? -1 : *seconds;
  } else if (name == "expires") {
    cookie.RawExpires = value;
    auto when = parseExpires(value, ' ');
    if (!when) when = parseExpires(value, '-');
    // An Expires that does not parse means no expiry, whatever came before.
    cookie.Expires = when.value_or(Time{});
    if (!when) return false;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::optional<CookieRecord> parseSetCookie(std::string_view line) {
  std::string_view text = trimHeaderSpace(line, LineBreaks::atBothEnds);
  if (text.empty()) return std::nullopt;

  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(';', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  std::string_view first = trimHeaderSpace(parts[0], LineBreaks::atBothEnds);
  std::size_t eq = first.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = trimHeaderSpace(first.substr(0, eq), LineBreaks::atBothEnds);
  std::string_view value = first.substr(eq + 1);
  CookieRecord cookie;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    cookie.Quoted = true;
  }
  // A cookie name is an HTTP token.
  if (!isHttpToken(name) || !isValueText(value)) return std::nullopt;
  cookie.Name = name;
  cookie.Value = value;
  cookie.Raw = line;

  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string_view part = trimHeaderSpace(parts[i], LineBreaks::atBothEnds);
    if (part.empty()) continue;
    std::size_t at = part.find('=');
    std::string_view attribute = part.substr(0, at);
    std::string_view attributeValue = at == std::string_view::npos ? std::string_view() : part.substr(at + 1);
    // A name with bytes beyond ASCII is no attribute korvane could know,
    // and lowering it byte by byte would be meaningless: drop it.
    if (!isAscii(attribute)) continue;
    if (!isValueText(attributeValue) || !applyAttribute(cookie, unicode::asciiLower(attribute), attributeValue)) {
      keepUnparsed(cookie, part);
    }
  }
  return cookie;
}

}  // namespace korvane
