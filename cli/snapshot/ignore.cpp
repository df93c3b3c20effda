#include "cli/snapshot/ignore.h"

#include <algorithm>
#include <bit>
#include <span>

#include "cli/util/utf8.h"

namespace korvane {

namespace {

constexpr std::string_view kLoneBackslash = "a backslash ends the pattern";
constexpr std::string_view kEmptyNegation = "'!' with no pattern after it";
constexpr std::string_view kNoName = "a pattern of slashes alone names nothing";
constexpr std::string_view kEmptySegment = "two slashes in a row";
constexpr std::string_view kUnclosedSet = "'[' without its ']'";
constexpr std::string_view kNamedClass = "named classes such as [:alpha:] are not supported";
constexpr std::string_view kBackwardRange = "a range in [...] that runs backwards";
constexpr std::string_view kNotText = "not UTF-8 text";
// Editors on Windows may begin a UTF-8 file with one.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The line of the first byte of `text` that is not UTF-8 text, a NUL
// included, or 0 when every byte is. A file saved as UTF-16 stops at its
// first byte: neither FF nor FE begins a UTF-8 character.
std::size_t firstLineNotText(std::string_view text) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0) return line;
    if (byte < 0x80) {
      if (byte == '\n') ++line;
      ++i;
      continue;
    }
    const std::size_t length = utf8::validLength(text.substr(i));
    if (length == 0) return line;
    i += length;
  }
  return 0;
}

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
// more. Greedy matching of this kind is exact for such patterns, and as
// each return moves that place one item on, it takes at most units x count
// steps, however many run-taking units there are.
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

bool testBit(const std::uint64_t* row, std::size_t bit) {
  return (row[bit / 64] >> (bit % 64) & 1) != 0;
}

void setBit(std::uint64_t* row, std::size_t bit) {
  row[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// The first bit of `row` set in [from, end), else `end`: a word at a time,
// so that the rows of patterns the path has left behind cost little.
std::size_t nextBit(const std::uint64_t* row, std::size_t from, std::size_t end) {
  while (from < end) {
    const std::uint64_t word = row[from / 64] >> (from % 64);
    if (word != 0) return std::min(end, from + static_cast<std::size_t>(std::countr_zero(word)));
    from = (from / 64 + 1) * 64;
  }
  return end;
}

}  // namespace

Result<IgnoreRules> IgnoreRules::parse(std::string_view text, std::string_view path) {
  IgnoreRules rules;
  TRY(rules.add(text, path));
  return rules;
}

Status IgnoreRules::add(std::string_view text, std::string_view path) {
  const std::size_t patterns = patterns_.size();
  const std::size_t sets = sets_.size();
  const std::size_t files = files_.size();
  Status added = addLines(text, path);
  if (!added) {
    patterns_.resize(patterns);
    sets_.resize(sets);
    files_.resize(files);
  }
  return added;
}

Status IgnoreRules::addLines(std::string_view text, std::string_view path) {
  auto failure = [&](std::size_t lineNumber, std::string_view reason) {
    return fail(std::string(path) + ":" + std::to_string(lineNumber) + ": " + std::string(reason));
  };
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (const std::size_t bad = firstLineNotText(text); bad != 0) return failure(bad, kNotText);
  const std::size_t firstPattern = patterns_.size();
  const std::size_t file = files_.size();
  files_.emplace_back(path);
  std::size_t lineNumber = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    ++lineNumber;
    std::size_t newline = text.find('\n', at);
    std::string_view line = text.substr(at, newline == std::string_view::npos ? newline : newline - at);
    at = newline == std::string_view::npos ? text.size() : newline + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // written on Windows
    if (line.empty() || line[0] == '#') continue;

    auto trimmed = trimLine(line);
    if (!trimmed) return failure(lineNumber, trimmed.error().message);
    std::string_view pattern = *trimmed;
    if (pattern.empty()) continue;  // spaces alone

    Pattern compiled;
    compiled.file = file;
    compiled.line = lineNumber;
    compiled.text = pattern;
    if (pattern[0] == '!') {
      compiled.negated = true;
      pattern.remove_prefix(1);
      if (pattern.empty()) return failure(lineNumber, kEmptyNegation);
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
    if (pattern.empty()) return failure(lineNumber, kNoName);
    std::vector<std::string_view> parts;
    splitPath(pattern, parts);
    if (parts.size() > 1) anchored = true;
    // A name alone matches at any depth: as if "**/" came first.
    if (!anchored) compiled.segments.push_back({true, {}});
    for (std::string_view part : parts) {
      if (part.empty()) return failure(lineNumber, kEmptySegment);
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
          if (++i == part.size()) return failure(lineNumber, kLoneBackslash);  // a backslash before a slash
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
            if (low == '[' && j + 1 < part.size() && part[j + 1] == ':') return failure(lineNumber, kNamedClass);
            if (low == '\\') {
              if (++j == part.size()) return failure(lineNumber, kLoneBackslash);
              low = static_cast<unsigned char>(part[j]);
            }
            ++j;
            unsigned char high = low;
            if (j + 1 < part.size() && part[j] == '-' && part[j + 1] != ']') {
              j += 1;
              high = static_cast<unsigned char>(part[j]);
              if (high == '\\') {
                if (++j == part.size()) return failure(lineNumber, kLoneBackslash);
                high = static_cast<unsigned char>(part[j]);
              }
              ++j;
              if (high < low) return failure(lineNumber, kBackwardRange);
            }
            for (unsigned b = low; b <= high; ++b) set.set(b);
          }
          if (!closed) return failure(lineNumber, kUnclosedSet);
          if (negate) set.flip();
          segment.tokens.push_back({Token::Kind::set, 0, static_cast<std::uint32_t>(sets_.size())});
          sets_.push_back(set);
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
    patterns_.push_back(std::move(compiled));
  }
  layOutRows(firstPattern);
  return {};
}

IgnoreRules::Origin IgnoreRules::origin(std::size_t pattern) const {
  const Pattern& p = patterns_[pattern];
  return {files_[p.file], p.line, p.text};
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

// Lays out the rows of the patterns with fixed names between two `**`.
// In any other pattern the `**` in the middle, if any, takes whatever the
// fixed names at its two ends leave, and those ends are judged from the
// start and the end of the path, each looking at only as many names as it
// has.
void IgnoreRules::layOutRows(std::size_t from) {
  for (Pattern& pattern : std::span(patterns_).subspan(from)) {
    const std::vector<Segment>& segments = pattern.segments;
    auto isAny = [](const Segment& segment) { return segment.anyDepth; };
    const auto first = std::find_if(segments.begin(), segments.end(), isAny);
    const auto last = std::find_if(segments.rbegin(), segments.rend(), isAny).base();
    if (first == segments.end() || std::all_of(first, last, isAny)) continue;
    pattern.row = rowBits_;
    rowBits_ += segments.size() + 1;
  }
}

// Bit `row + i` of a row says that the first i segments of the pattern
// match the names so far. A `**` matches no name too: where its bit is
// set, so is the next one, which the bits' rising order lets one pass
// carry through a run of `**`.
void IgnoreRules::startRow(const Pattern& pattern, std::uint64_t* row) const {
  const std::size_t end = pattern.row + pattern.segments.size();
  setBit(row, pattern.row);
  for (std::size_t bit = pattern.row; bit < end; bit = nextBit(row, bit + 1, end)) {
    if (pattern.segments[bit - pattern.row].anyDepth) setBit(row, bit + 1);
  }
}

// The row of `pattern` after one more name, from the row before it: a
// `**` takes the name and stays, a segment that matches it passes it on.
// `to` holds no bit of the pattern yet.
void IgnoreRules::advanceRow(const Pattern& pattern, const std::uint64_t* from, std::string_view name,
                             std::uint64_t* to) const {
  const std::size_t end = pattern.row + pattern.segments.size();
  for (std::size_t bit = nextBit(from, pattern.row, end); bit < end; bit = nextBit(from, bit + 1, end)) {
    const Segment& segment = pattern.segments[bit - pattern.row];
    if (segment.anyDepth) {
      setBit(to, bit);
    } else if (matchesSegment(segment, name)) {
      setBit(to, bit + 1);
    }
  }
  for (std::size_t bit = nextBit(to, pattern.row, end); bit < end; bit = nextBit(to, bit + 1, end)) {
    if (pattern.segments[bit - pattern.row].anyDepth) setBit(to, bit + 1);
  }
}

IgnoreRules::Trail IgnoreRules::trail() const {
  Trail trail;
  trail.words_ = (rowBits_ + 63) / 64;
  trail.rows_.assign(trail.words_, 0);
  trail.entry_.assign(trail.words_, 0);
  for (const Pattern& pattern : patterns_) {
    if (pattern.row != kNoRow) startRow(pattern, trail.rows_.data());
  }
  return trail;
}

// Takes the row of the entry named `name` from its parent's.
void IgnoreRules::step(Trail& trail, std::string_view name) const {
  if (trail.words_ == 0) return;
  std::fill(trail.entry_.begin(), trail.entry_.end(), 0);
  const std::uint64_t* parent = trail.rows_.data() + (trail.rows_.size() - trail.words_);
  for (const Pattern& pattern : patterns_) {
    if (pattern.row != kNoRow) advanceRow(pattern, parent, name, trail.entry_.data());
  }
}

IgnoreRules::Verdict IgnoreRules::verdict(const Trail& trail, std::string_view path) const {
  Verdict verdict;
  bool fileDecided = false;
  bool directoryDecided = false;
  for (auto it = patterns_.rbegin(); it != patterns_.rend() && !(fileDecided && directoryDecided); ++it) {
    if (directoryDecided && it->directoryOnly) continue;
    const bool matched =
        it->row == kNoRow ? matchesEnds(*it, path) : testBit(trail.entry_.data(), it->row + it->segments.size());
    if (!matched) continue;
    const auto index = static_cast<std::size_t>(patterns_.rend() - it) - 1;
    if (!directoryDecided) {
      verdict.asDirectory = !it->negated;
      verdict.directoryPattern = index;
      directoryDecided = true;
    }
    if (!it->directoryOnly && !fileDecided) {
      verdict.asFile = !it->negated;
      verdict.filePattern = index;
      fileDecided = true;
    }
  }
  return verdict;
}

IgnoreRules::Verdict IgnoreRules::judge(Trail& trail, std::string_view path) const {
  const std::size_t slash = path.rfind('/');
  step(trail, slash == std::string_view::npos ? path : path.substr(slash + 1));
  return verdict(trail, path);
}

// A pattern whose `**` in the middle, if any, takes whatever is left: the
// fixed names before it match from the start of the path, those after it
// from the end.
bool IgnoreRules::matchesEnds(const Pattern& pattern, std::string_view path) const {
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
  for (std::size_t last = segments.size(); !segments[last - 1].anyDepth; --last) {
    if (rest.empty()) return false;
    const std::size_t slash = rest.rfind('/');
    if (!matchesSegment(segments[last - 1], rest.substr(slash == std::string_view::npos ? 0 : slash + 1))) {
      return false;
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
  }
  return true;
}

// One path on its own keeps one row: the walk down it never comes back up.
bool IgnoreRules::ignores(std::string_view path, bool isDirectory) const {
  Trail trail = this->trail();
  for (std::size_t start = 0, slash = path.find('/'); slash != std::string_view::npos;
       start = slash + 1, slash = path.find('/', start)) {
    step(trail, path.substr(start, slash - start));
    trail.rows_.swap(trail.entry_);
  }
  const Verdict v = judge(trail, path);
  return isDirectory ? v.asDirectory : v.asFile;
}

bool IgnoreRules::ignoresPath(std::string_view path, bool isDirectory) const {
  Trail trail = this->trail();
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (judge(trail, path.substr(0, slash)).asDirectory) return true;
    trail.rows_.swap(trail.entry_);
  }
  const Verdict v = judge(trail, path);
  return isDirectory ? v.asDirectory : v.asFile;
}

}  // namespace korvane
