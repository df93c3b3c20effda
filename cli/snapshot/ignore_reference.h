// The ignore rules read the slow and plain way, for the tests and the fuzz
// target to hold IgnoreRules to: every line is tried on every path, a name
// against a segment and the names against the segments by tables of all
// their prefixes, with no index and no trail. Only for a file that
// IgnoreRules::parse accepts: it finds no errors.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::ignore_reference {

// One position of a segment: a star, or a byte from a set.
struct Unit {
  bool star = false;
  std::bitset<256> bytes;
};

// A segment: `**`, which takes a run of names, or the units of one name.
struct Segment {
  bool anyDepth = false;
  std::vector<Unit> units;
};

// One line that holds a pattern.
struct Line {
  std::size_t number = 0;
  bool negated = false;
  bool directoryOnly = false;
  std::vector<Segment> segments;  // a leading and a trailing `**` included
};

inline std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == separator) {
      parts.emplace_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return parts;
}

// The bytes of a named class, in their ASCII meaning.
inline std::bitset<256> namedClass(std::string_view name) {
  const std::string_view names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                    "lower", "print", "punct", "space", "upper", "xdigit"};
  const std::string_view members[] = {
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
      " \t",
      "",
      "0123456789",
      "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
      "abcdefghijklmnopqrstuvwxyz",
      " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
      "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
      " \t\n\v\f\r",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
      "0123456789ABCDEFabcdef",
  };
  std::bitset<256> set;
  for (std::size_t n = 0; n < std::size(names); ++n) {
    if (name != names[n]) continue;
    for (const char c : members[n]) set.set(static_cast<unsigned char>(c));
    if (name == "cntrl") {
      for (unsigned b = 0; b < 32; ++b) set.set(b);
      set.set(127);
    }
  }
  return set;
}

// The segments of a pattern, its leading and trailing slash gone: cut at
// every slash outside brackets, `\/` included; stars alone, two or more,
// are `**`.
inline std::vector<Segment> segmentsOf(std::string_view pattern) {
  std::vector<Segment> out;
  Segment segment;
  std::string text;  // of the segment
  auto finish = [&] {
    if (text.size() >= 2 && text.find_first_not_of('*') == std::string::npos) segment = Segment{true, {}};
    out.push_back(segment);
    segment = Segment{};
    text.clear();
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    Unit unit;
    const char c = pattern[i];
    if (c == '/' || (c == '\\' && pattern[i + 1] == '/')) {
      if (c == '\\') ++i;
      finish();
      continue;
    }
    const std::size_t begin = i;
    if (c == '*') {
      unit.star = true;
    } else if (c == '?') {
      unit.bytes.set();
    } else if (c == '\\') {
      unit.bytes.set(static_cast<unsigned char>(pattern[++i]));
    } else if (c == '[') {
      std::size_t j = i + 1;
      const bool negated = pattern[j] == '!' || pattern[j] == '^';
      if (negated) ++j;
      for (std::size_t first = j; pattern[j] != ']' || j == first;) {
        if (pattern.substr(j).starts_with("[:")) {
          const std::size_t close = pattern.find(']', j + 2);
          if (close > j + 2 && pattern[close - 1] == ':') {
            unit.bytes |= namedClass(pattern.substr(j + 2, close - j - 3));
            j = close + 1;
            continue;
          }
        }
        auto take = [&] {
          if (pattern[j] == '\\') ++j;
          return static_cast<unsigned char>(pattern[j++]);
        };
        const unsigned low = take();
        unsigned high = low;
        if (pattern[j] == '-' && pattern[j + 1] != ']') {
          ++j;
          high = take();
        }
        unit.bytes.set(low);
        for (unsigned b = low; b <= high; ++b) unit.bytes.set(b);
      }
      if (negated) unit.bytes.flip();
      unit.bytes.reset('/');
      i = j;
    } else {
      unit.bytes.set(static_cast<unsigned char>(c));
    }
    text += pattern.substr(begin, i + 1 - begin);
    segment.units.push_back(unit);
  }
  finish();
  return out;
}

inline std::vector<Line> readLines(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<Line> lines;
  std::vector<std::string> all = split(text, '\n');
  if (!text.empty() && text.back() == '\n') all.pop_back();
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::string pattern = all[i];
    if (!pattern.empty() && pattern.back() == '\r') pattern.pop_back();
    if (pattern.empty() || pattern[0] == '#') continue;
    // Spaces at the end go, unless an odd run of backslashes keeps the last.
    while (!pattern.empty() && pattern.back() == ' ') {
      std::size_t slashes = 0;
      while (slashes + 1 < pattern.size() && pattern[pattern.size() - 2 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 1) break;
      pattern.pop_back();
    }
    if (pattern.empty()) continue;
    Line line;
    line.number = i + 1;
    if (pattern[0] == '!') {
      line.negated = true;
      pattern.erase(0, 1);
    }
    if (pattern.back() == '/') {
      line.directoryOnly = true;
      pattern.pop_back();
    }
    const bool rooted = pattern[0] == '/';
    if (rooted) pattern.erase(0, 1);
    if (!rooted && pattern.find('/') == std::string::npos) line.segments.push_back({true, {}});
    for (Segment& segment : segmentsOf(pattern)) line.segments.push_back(std::move(segment));
    lines.push_back(std::move(line));
  }
  return lines;
}

// Whether `name` matches the units `us`: a table of which prefixes of the
// units match which prefixes of the name.
inline bool matchesName(const std::vector<Unit>& us, std::string_view name) {
  const std::size_t width = name.size() + 1;
  std::vector<std::uint8_t> t((us.size() + 1) * width, 0);  // t[u * width + n]
  t[0] = 1;
  for (std::size_t u = 1; u <= us.size(); ++u) {
    for (std::size_t n = 0; n <= name.size(); ++n) {
      if (us[u - 1].star) {
        t[u * width + n] = t[(u - 1) * width + n] || (n > 0 && t[u * width + n - 1]);
      } else {
        t[u * width + n] =
            n > 0 && t[(u - 1) * width + n - 1] && us[u - 1].bytes.test(static_cast<unsigned char>(name[n - 1]));
      }
    }
  }
  return t[us.size() * width + name.size()] != 0;
}

// Whether the names of `path` match the line's segments; a `**` takes any
// run of names, none included, except a last one after others, which
// takes what is inside: one name at least.
inline bool matchesPath(const Line& line, const std::vector<std::string>& names) {
  const std::vector<Segment>& segments = line.segments;
  const std::size_t width = names.size() + 1;
  std::vector<std::uint8_t> t((segments.size() + 1) * width, 0);  // t[s * width + n]: s segments match n names
  t[0] = 1;
  for (std::size_t s = 1; s <= segments.size(); ++s) {
    const bool any = segments[s - 1].anyDepth;
    const bool inside = any && s == segments.size() && s > 1;
    for (std::size_t n = 0; n <= names.size(); ++n) {
      const bool before = t[(s - 1) * width + n] != 0;
      const bool diagonal = n > 0 && t[(s - 1) * width + n - 1] != 0;
      if (any) {
        t[s * width + n] = (!inside && before) || (n > 0 && (t[s * width + n - 1] || diagonal));
      } else {
        t[s * width + n] = diagonal && matchesName(segments[s - 1].units, names[n - 1]);
      }
    }
  }
  return t[segments.size() * width + names.size()] != 0;
}

// The line that decides `path` alone, taken as a directory or a file: the
// last that matches it.
inline const Line* decides(const std::vector<Line>& lines, std::string_view path, bool isDirectory) {
  const std::vector<std::string> names = split(path, '/');
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if ((isDirectory || !it->directoryOnly) && matchesPath(*it, names)) return &*it;
  }
  return nullptr;
}

inline bool ignores(const std::vector<Line>& lines, std::string_view path, bool isDirectory) {
  const Line* line = decides(lines, path, isDirectory);
  return line != nullptr && !line->negated;
}

// `path` left out, as the walk finds it: a directory on its way left out
// leaves it out too.
inline bool ignoresPath(const std::vector<Line>& lines, std::string_view path, bool isDirectory) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (ignores(lines, path.substr(0, slash), true)) return true;
  }
  return ignores(lines, path, isDirectory);
}

}  // namespace korvane::ignore_reference
