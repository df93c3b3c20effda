#include "cli/snapshot/ignore.h"

#include <algorithm>

namespace korvane {

namespace {

constexpr std::string_view kLoneBackslash = "a backslash ends the pattern";
constexpr std::string_view kEmptyNegation = "'!' with no pattern after it";
constexpr std::string_view kNoName = "a pattern of slashes alone names nothing";
constexpr std::string_view kEmptySegment = "two slashes in a row";
constexpr std::string_view kUnclosedSet = "'[' without its ']'";
constexpr std::string_view kNamedClass = "named classes such as [:alpha:] are not supported";
constexpr std::string_view kBackwardRange = "a range in [...] that runs backwards";

// The pattern of `line` without its trailing spaces, which do not count
// unless a backslash keeps one; an error when a backslash ends the line.
Result<std::string_view> trimLine(std::string_view line) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      if (++i == line.size()) return fail(std::string(kLoneBackslash));
      end = i + 1;
    } else if (line[i] != ' ') {
      end = i + 1;
    }
  }
  return line.substr(0, end);
}

// Splits `path` at its slashes.
void splitPath(std::string_view path, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

// Matches `count` items against `units` pattern units, where a unit that
// `isAny` says so takes any run of items (none included) and any other
// takes exactly one item that `matchOne` accepts. A loop with one place to
// come back to: the last run-taking unit seen, which then takes one item
// more. Greedy matching of this kind is exact for such patterns.
template <class IsAny, class MatchOne>
bool matchUnits(std::size_t units, std::size_t count, IsAny isAny, MatchOne matchOne) {
  std::size_t p = 0;
  std::size_t s = 0;
  std::size_t starP = units;  // none yet
  std::size_t starS = 0;
  while (s < count) {
    if (p < units && isAny(p)) {
      starP = p++;
      starS = s;
    } else if (p < units && matchOne(p, s)) {
      ++p;
      ++s;
    } else if (starP != units) {
      p = starP + 1;
      s = ++starS;
    } else {
      return false;
    }
  }
  while (p < units && isAny(p)) ++p;
  return p == units;
}

}  // namespace

Result<IgnoreRules> IgnoreRules::parse(std::string_view text, std::string_view path) {
  IgnoreRules rules;
  std::size_t lineNumber = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    ++lineNumber;
    std::size_t newline = text.find('\n', at);
    std::string_view line = text.substr(at, newline == std::string_view::npos ? newline : newline - at);
    at = newline == std::string_view::npos ? text.size() : newline + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // written on Windows
    if (line.empty() || line[0] == '#') continue;

    auto failure = [&](std::string_view reason) {
      return fail(std::string(path) + ":" + std::to_string(lineNumber) + ": " + std::string(reason));
    };
    auto trimmed = trimLine(line);
    if (!trimmed) return failure(trimmed.error().message);
    std::string_view pattern = *trimmed;
    if (pattern.empty()) continue;  // spaces alone

    Pattern compiled;
    if (pattern[0] == '!') {
      compiled.negated = true;
      pattern.remove_prefix(1);
      if (pattern.empty()) return failure(kEmptyNegation);
    }
    if (pattern.back() == '/') {
      compiled.directoryOnly = true;
      pattern.remove_suffix(1);
    }
    bool anchored = false;
    if (!pattern.empty() && pattern[0] == '/') {
      anchored = true;
      pattern.remove_prefix(1);
    }
    if (pattern.empty()) return failure(kNoName);
    std::vector<std::string_view> parts;
    splitPath(pattern, parts);
    if (parts.size() > 1) anchored = true;
    // A name alone matches at any depth: as if "**/" came first.
    if (!anchored) compiled.segments.push_back({true, {}});
    for (std::string_view part : parts) {
      if (part.empty()) return failure(kEmptySegment);
      if (part == "**") {
        compiled.segments.push_back({true, {}});
        continue;
      }
      Segment segment;
      for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '*') {
          // A run of stars within a name is one star.
          if (segment.tokens.empty() || segment.tokens.back().kind != Token::Kind::any) {
            segment.tokens.push_back({Token::Kind::any});
          }
        } else if (c == '?') {
          segment.tokens.push_back({Token::Kind::one});
        } else if (c == '\\') {
          if (++i == part.size()) return failure(kLoneBackslash);  // a backslash before a slash
          segment.tokens.push_back({Token::Kind::literal, static_cast<unsigned char>(part[i])});
        } else if (c == '[') {
          std::bitset<256> set;
          std::size_t j = i + 1;
          bool negate = j < part.size() && (part[j] == '!' || part[j] == '^');
          if (negate) ++j;
          bool closed = false;
          for (bool first = true; j < part.size(); first = false) {
            unsigned char low = static_cast<unsigned char>(part[j]);
            if (low == ']' && !first) {
              closed = true;
              break;
            }
            if (low == '[' && j + 1 < part.size() && part[j + 1] == ':') return failure(kNamedClass);
            if (low == '\\') {
              if (++j == part.size()) return failure(kLoneBackslash);
              low = static_cast<unsigned char>(part[j]);
            }
            ++j;
            unsigned char high = low;
            if (j + 1 < part.size() && part[j] == '-' && part[j + 1] != ']') {
              j += 1;
              high = static_cast<unsigned char>(part[j]);
              if (high == '\\') {
                if (++j == part.size()) return failure(kLoneBackslash);
                high = static_cast<unsigned char>(part[j]);
              }
              ++j;
              if (high < low) return failure(kBackwardRange);
            }
            for (unsigned b = low; b <= high; ++b) set.set(b);
          }
          if (!closed) return failure(kUnclosedSet);
          if (negate) set.flip();
          segment.tokens.push_back({Token::Kind::set, 0, static_cast<std::uint32_t>(rules.sets_.size())});
          rules.sets_.push_back(set);
          i = j;
        } else {
          segment.tokens.push_back({Token::Kind::literal, static_cast<unsigned char>(c)});
        }
      }
      compiled.segments.push_back(std::move(segment));
    }
    // A trailing "**" takes what is inside, not the directory itself: one
    // name of any kind, then any more.
    if (compiled.segments.size() > 1 && compiled.segments.back().anyDepth) {
      compiled.segments.back() = Segment{false, {{Token::Kind::any}}};
      compiled.segments.push_back({true, {}});
    }
    rules.patterns_.push_back(std::move(compiled));
  }
  return rules;
}

bool IgnoreRules::matchesSegment(const Segment& segment, std::string_view name) const {
  const auto& tokens = segment.tokens;
  return matchUnits(
      tokens.size(), name.size(), [&](std::size_t p) { return tokens[p].kind == Token::Kind::any; },
      [&](std::size_t p, std::size_t s) {
        const Token& t = tokens[p];
        const auto byte = static_cast<unsigned char>(name[s]);
        switch (t.kind) {
          case Token::Kind::literal: return t.byte == byte;
          case Token::Kind::one: return true;
          case Token::Kind::set: return sets_[t.set].test(byte);
          case Token::Kind::any: break;
        }
        return false;
      });
}

// The fixed names before the first `**` are matched from the start of the
// path and those after the last `**` from its end, each looking at only as
// many names as it has: a pattern is judged against a deep path without
// reading all of it, unless it holds fixed names between two `**`.
bool IgnoreRules::matches(const Pattern& pattern, std::string_view path) const {
  const std::vector<Segment>& segments = pattern.segments;
  std::string_view rest = path;  // the names not matched yet; a name is never empty
  std::size_t first = 0;
  for (; first < segments.size() && !segments[first].anyDepth; ++first) {
    if (rest.empty()) return false;
    const std::size_t slash = rest.find('/');
    if (!matchesSegment(segments[first], rest.substr(0, slash))) return false;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (first == segments.size()) return rest.empty();
  std::size_t last = segments.size();
  for (; !segments[last - 1].anyDepth; --last) {
    if (rest.empty()) return false;
    const std::size_t slash = rest.rfind('/');
    if (!matchesSegment(segments[last - 1], rest.substr(slash == std::string_view::npos ? 0 : slash + 1))) {
      return false;
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
  }
  if (last - first == 1) return true;  // one `**` takes whatever is left
  std::vector<std::string_view> names;
  if (!rest.empty()) splitPath(rest, names);
  return matchUnits(
      last - first, names.size(), [&](std::size_t p) { return segments[first + p].anyDepth; },
      [&](std::size_t p, std::size_t s) { return matchesSegment(segments[first + p], names[s]); });
}

bool IgnoreRules::ignores(std::string_view path, bool isDirectory) const {
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->directoryOnly && !isDirectory) continue;
    if (matches(*it, path)) return !it->negated;
  }
  return false;
}

bool IgnoreRules::ignoresPath(std::string_view path, bool isDirectory) const {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (ignores(path.substr(0, slash), true)) return true;
  }
  return ignores(path, isDirectory);
}

}  // namespace korvane
