#include "cli/snapshot/ignore.h"

#include <algorithm>
#include <bit>
#include <map>
#include <span>

#include "cli/util/utf8.h"

namespace korvane {

namespace {

constexpr std::string_view kLoneBackslash = "a backslash ends the pattern";
constexpr std::string_view kEmptyNegation = "'!' with no pattern after it";
constexpr std::string_view kNoName = "a pattern of slashes alone names nothing";
constexpr std::string_view kEmptySegment = "two slashes in a row";
constexpr std::string_view kUnclosedSet = "'[' without its ']'";
constexpr std::string_view kEscapedSlashAtEdge = "a pattern that begins or ends with '\\/' matches nothing";
constexpr std::string_view kUnknownClass = "is not a class of bytes, so the pattern matches nothing";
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

// Whether the byte at `at` follows an odd run of backslashes.
bool escaped(std::string_view text, std::size_t at) {
  std::size_t backslashes = 0;
  while (backslashes < at && text[at - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// The bytes of a named class in brackets, `[:digit:]`, in their ASCII
// meaning; none when `name` is no class.
std::bitset<256> namedClass(std::string_view name) {
  std::bitset<256> set;
  auto add = [&](auto&& takes) {
    for (int b = 0; b < 128; ++b) {
      if (takes(b)) set.set(static_cast<std::size_t>(b));
    }
  };
  const auto digit = [](int b) { return b >= '0' && b <= '9'; };
  const auto upper = [](int b) { return b >= 'A' && b <= 'Z'; };
  const auto lower = [](int b) { return b >= 'a' && b <= 'z'; };
  const auto alpha = [&](int b) { return upper(b) || lower(b); };
  const auto graph = [](int b) { return b > ' ' && b < 0x7F; };
  if (name == "alnum") add([&](int b) { return alpha(b) || digit(b); });
  if (name == "alpha") add(alpha);
  if (name == "blank") add([](int b) { return b == ' ' || b == '\t'; });
  if (name == "cntrl") add([](int b) { return b < ' ' || b == 0x7F; });
  if (name == "digit") add(digit);
  if (name == "graph") add(graph);
  if (name == "lower") add(lower);
  if (name == "print") add([&](int b) { return graph(b) || b == ' '; });
  if (name == "punct") add([&](int b) { return graph(b) && !alpha(b) && !digit(b); });
  if (name == "space") add([](int b) { return b == ' ' || (b >= '\t' && b <= '\r'); });
  if (name == "upper") add(upper);
  if (name == "xdigit") add([&](int b) { return digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); });
  return set;
}

// A piece of wildcards this long or longer is searched for with a bit for
// each of its tokens, all moved on by each byte of a name; a shorter one
// is tried at each byte, which costs at most its length a byte.
constexpr std::size_t kBitsFrom = 16;

// The longest run of bytes a pattern is found by: longer runs tell
// patterns apart little better, and a name is read from each of its bytes
// for as many.
constexpr std::size_t kFragmentBytes = 8;

// The later of two patterns that match, either of them none.
std::size_t later(std::size_t a, std::size_t b) {
  if (a == IgnoreRules::kNoPattern) return b;
  if (b == IgnoreRules::kNoPattern) return a;
  return std::max(a, b);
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
      if (escaped(pattern, pattern.size() - 1)) return failure(lineNumber, kEscapedSlashAtEdge);
      compiled.directoryOnly = true;
      pattern.remove_suffix(1);
    }
    // A slash anywhere anchors the pattern to the root, one in brackets
    // or after a backslash too.
    const bool anchored = pattern.starts_with('/') || pattern.find('/', 1) != std::string_view::npos;
    if (pattern.starts_with('/')) pattern.remove_prefix(1);
    if (pattern.empty()) return failure(lineNumber, kNoName);
    if (pattern.starts_with("\\/")) return failure(lineNumber, kEscapedSlashAtEdge);
    if (auto read = readSegments(pattern, compiled.segments); !read) {
      return failure(lineNumber, read.error().message);
    }
    // A name alone matches at any depth: as if "**/" came first.
    if (!anchored) compiled.segments.insert(compiled.segments.begin(), Segment{.anyDepth = true});
    // A trailing "**" takes what is inside, not the directory itself: one
    // name of any kind, then any more.
    if (compiled.segments.size() > 1 && compiled.segments.back().anyDepth) {
      compiled.segments.back() = Segment{.tokens = {{Token::Kind::any}}};
      compiled.segments.push_back(Segment{.anyDepth = true});
    }
    patterns_.push_back(std::move(compiled));
  }
  cutIntoPieces(firstPattern);
  layOutRows(firstPattern);
  index(firstPattern);
  return {};
}

// The segments of `pattern`, cut at each slash outside brackets, one
// after a backslash too: a name never holds a slash, so `a\/b` can only
// mean the two names. A segment of stars alone, two or more, is `**`;
// glued to other bytes, a run of stars is one `*`, within the name.
Status IgnoreRules::readSegments(std::string_view pattern, std::vector<Segment>& segments) {
  Segment segment;
  std::size_t start = 0;  // of the segment's text
  auto finish = [&](std::size_t end) -> Status {
    const std::string_view text = pattern.substr(start, end - start);
    if (text.empty()) return fail(std::string(kEmptySegment));
    if (text.size() >= 2 && text.find_first_not_of('*') == std::string_view::npos) {
      segments.push_back(Segment{.anyDepth = true});
    } else {
      segments.push_back(std::move(segment));
    }
    segment = Segment();
    return {};
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '/' || (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] == '/')) {
      TRY(finish(i));
      if (c == '\\') ++i;
      start = i + 1;
    } else if (c == '*') {
      // A run of stars within a name is one star.
      if (segment.tokens.empty() || segment.tokens.back().kind != Token::Kind::any) {
        segment.tokens.push_back({Token::Kind::any});
      }
    } else if (c == '?') {
      segment.tokens.push_back({Token::Kind::one});
    } else if (c == '\\') {
      if (++i == pattern.size()) return fail(std::string(kLoneBackslash));
      segment.tokens.push_back({Token::Kind::literal, static_cast<unsigned char>(pattern[i])});
    } else if (c == '[') {
      segment.tokens.push_back({Token::Kind::set, 0, static_cast<std::uint32_t>(sets_.size())});
      sets_.push_back(TRY(readSet(pattern, i)));
    } else {
      segment.tokens.push_back({Token::Kind::literal, static_cast<unsigned char>(c)});
    }
  }
  return finish(pattern.size());
}

// The bytes of the bracket expression that begins at pattern[at], `at`
// left on its `]`. A range takes its first byte and those up to its last,
// none more when it runs backwards; `-` first or last is a byte; a named
// class, `[:digit:]`, takes its ASCII bytes, and a `[:` with no `:]`
// before the next `]` is a `[` like any other.
Result<std::bitset<256>> IgnoreRules::readSet(std::string_view pattern, std::size_t& at) {
  std::bitset<256> set;
  std::size_t j = at + 1;
  const bool negate = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
  if (negate) ++j;
  auto take = [&]() -> Result<unsigned char> {
    if (pattern[j] == '\\' && ++j == pattern.size()) return fail(std::string(kLoneBackslash));
    return static_cast<unsigned char>(pattern[j++]);
  };
  for (bool first = true;; first = false) {
    if (j == pattern.size()) return fail(std::string(kUnclosedSet));
    if (pattern[j] == ']' && !first) break;
    if (pattern.substr(j).starts_with("[:")) {
      const std::size_t close = pattern.find(']', j + 2);
      if (close == std::string_view::npos) return fail(std::string(kUnclosedSet));
      if (close > j + 2 && pattern[close - 1] == ':') {
        const std::string_view name = pattern.substr(j + 2, close - 1 - (j + 2));
        const std::bitset<256> named = namedClass(name);
        if (named.none()) return fail("'[:" + std::string(name) + ":]' " + std::string(kUnknownClass));
        set |= named;
        j = close + 1;
        continue;
      }
    }
    const unsigned char low = TRY(take());
    unsigned char high = low;
    if (j + 1 < pattern.size() && pattern[j] == '-' && pattern[j + 1] != ']') {
      ++j;
      high = TRY(take());
    }
    set.set(low);
    for (unsigned b = low; b <= high; ++b) set.set(b);
  }
  if (negate) set.flip();
  set.reset('/');  // a name never holds one
  at = j;
  return set;
}

IgnoreRules::Origin IgnoreRules::origin(std::size_t pattern) const {
  const Pattern& p = patterns_[pattern];
  return {files_[p.file], p.line, p.text};
}

// A star in a segment takes any run of bytes, so each piece after it may
// as well be found where it first occurs: that leaves the most of the
// name to the pieces after it. The first piece is matched at the start of
// the name and the last at its end, and a search never goes back in the
// name, but for a short piece of wildcards tried at each byte.
void IgnoreRules::cutIntoPieces(std::size_t from) {
  for (Pattern& pattern : std::span(patterns_).subspan(from)) {
    for (Segment& segment : pattern.segments) {
      if (segment.anyDepth) continue;
      std::vector<Token> tokens;
      Piece piece;
      for (const Token& token : segment.tokens) {
        if (token.kind != Token::Kind::any) {
          tokens.push_back(token);
          continue;
        }
        segment.starred = true;
        piece.size = static_cast<std::uint32_t>(tokens.size()) - piece.begin;
        segment.pieces.push_back(piece);
        piece = Piece{.begin = static_cast<std::uint32_t>(tokens.size())};
      }
      segment.tokens = std::move(tokens);
      if (!segment.starred) continue;
      piece.size = static_cast<std::uint32_t>(segment.tokens.size()) - piece.begin;
      segment.pieces.push_back(piece);
      for (std::size_t i = 1; i + 1 < segment.pieces.size(); ++i) {
        Piece& middle = segment.pieces[i];
        const std::span<const Token> run = std::span(segment.tokens).subspan(middle.begin, middle.size);
        if (std::all_of(run.begin(), run.end(), [](const Token& t) { return t.kind == Token::Kind::literal; })) {
          // For each length k, the longest proper border of the first k
          // bytes: where a search that fails after them goes on from.
          middle.search = Piece::Search::literal;
          middle.table = borders_.size();
          borders_.push_back(0);
          for (std::size_t k = 1, border = 0; k < run.size(); ++k) {
            while (border > 0 && run[k].byte != run[border].byte) border = borders_[middle.table + border - 1];
            if (run[k].byte == run[border].byte) ++border;
            borders_.push_back(static_cast<std::uint32_t>(border));
          }
        } else if (run.size() >= kBitsFrom) {
          // For each byte, the tokens that accept it: a row of bits for
          // each class of bytes that the tokens take alike, and each
          // byte's class.
          middle.search = Piece::Search::bits;
          middle.table = classes_.size();
          middle.masks = masks_.size();
          const std::size_t words = (run.size() + 63) / 64;
          std::map<std::vector<std::uint64_t>, std::uint8_t> rows;
          for (unsigned byte = 0; byte < 256; ++byte) {
            std::vector<std::uint64_t> row(words, 0);
            for (std::size_t k = 0; k < run.size(); ++k) {
              if (accepts(run[k], static_cast<unsigned char>(byte))) setBit(row.data(), k);
            }
            const auto [known, added] = rows.try_emplace(row, static_cast<std::uint8_t>(rows.size()));
            if (added) masks_.insert(masks_.end(), row.begin(), row.end());
            classes_.push_back(known->second);
          }
        }
      }
    }
  }
}

bool IgnoreRules::accepts(const Token& token, unsigned char byte) const {
  switch (token.kind) {
    case Token::Kind::literal: return token.byte == byte;
    case Token::Kind::one: return true;
    case Token::Kind::set: return sets_[token.set].test(byte);
    case Token::Kind::any: break;
  }
  return false;
}

bool IgnoreRules::matchesAt(const Segment& segment, const Piece& piece, std::string_view name, std::size_t at) const {
  for (std::size_t k = 0; k < piece.size; ++k) {
    if (!accepts(segment.tokens[piece.begin + k], static_cast<unsigned char>(name[at + k]))) return false;
  }
  return true;
}

// Where `piece` first occurs in name[from, end), else npos; in time linear
// in the bytes searched, or in their count times the piece's length where
// that length is short.
std::size_t IgnoreRules::find(const Segment& segment, const Piece& piece, std::string_view name, std::size_t from,
                              std::size_t end) const {
  const std::size_t size = piece.size;
  if (size == 0) return from;
  if (end - from < size) return std::string_view::npos;
  switch (piece.search) {
    case Piece::Search::plain:
      for (std::size_t at = from; at + size <= end; ++at) {
        if (matchesAt(segment, piece, name, at)) return at;
      }
      return std::string_view::npos;
    case Piece::Search::literal: {
      const Token* bytes = segment.tokens.data() + piece.begin;
      for (std::size_t at = from, matched = 0; at < end; ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        while (matched > 0 && bytes[matched].byte != byte) matched = borders_[piece.table + matched - 1];
        if (bytes[matched].byte == byte) ++matched;
        if (matched == size) return at + 1 - size;
      }
      return std::string_view::npos;
    }
    case Piece::Search::bits: {
      // Bit k of `state`: the last k + 1 bytes match the first k + 1 tokens.
      const std::size_t words = (size + 63) / 64;
      std::vector<std::uint64_t> state(words, 0);
      for (std::size_t at = from; at < end; ++at) {
        const std::uint8_t byteClass = classes_[piece.table + static_cast<unsigned char>(name[at])];
        const std::uint64_t* mask = masks_.data() + piece.masks + byteClass * words;
        std::uint64_t carry = 1;
        for (std::size_t w = 0; w < words; ++w) {
          const std::uint64_t next = state[w] >> 63;
          state[w] = (state[w] << 1 | carry) & mask[w];
          carry = next;
        }
        if (testBit(state.data(), size - 1)) return at + 1 - size;
      }
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

bool IgnoreRules::matchesSegment(const Segment& segment, std::string_view name) const {
  const std::size_t fixed = segment.tokens.size();  // the bytes its tokens take, stars none
  if (!segment.starred) {
    return name.size() == fixed && matchesAt(segment, Piece{.size = static_cast<std::uint32_t>(fixed)}, name, 0);
  }
  if (name.size() < fixed) return false;
  const Piece& head = segment.pieces.front();
  const Piece& tail = segment.pieces.back();
  const std::size_t end = name.size() - tail.size;
  if (!matchesAt(segment, head, name, 0) || !matchesAt(segment, tail, name, end)) return false;
  std::size_t at = head.size;
  for (std::size_t i = 1; i + 1 < segment.pieces.size(); ++i) {
    const std::size_t found = find(segment, segment.pieces[i], name, at, end);
    if (found == std::string_view::npos) return false;
    at = found + segment.pieces[i].size;
  }
  return true;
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
    rowed_.push_back({static_cast<std::size_t>(&pattern - patterns_.data()), pattern.row, rowBits_ - 1});
    for (const Segment& segment : segments) rowOutlines_.push_back(outlineOf(segment));
    rowOutlines_.emplace_back();
  }
}

std::uint32_t IgnoreRules::ByteTrie::add(std::uint32_t node, unsigned char byte) {
  const auto [edge, added] = edges.try_emplace(std::uint64_t{node} << 8 | byte, nodes);
  if (added) ++nodes;
  return edge->second;
}

std::uint32_t IgnoreRules::ByteTrie::next(std::uint32_t node, unsigned char byte) const {
  const auto edge = edges.find(std::uint64_t{node} << 8 | byte);
  return edge == edges.end() ? kNone : edge->second;
}

// Puts each pattern where a name finds it without trying the others: one
// of a fixed name or a fixed end, at any depth, in `ends_`, which a name
// reads in one pass over its bytes from the last, however many there are;
// another under a run of literal bytes of its last segment, or of its
// first, which a name holds wherever the pattern matches it.
void IgnoreRules::index(std::size_t from) {
  for (std::size_t i = from; i < patterns_.size(); ++i) {
    const Pattern& pattern = patterns_[i];
    outlines_.push_back(outlineOf(pattern.segments.back()));
    outlines_.back().directoryOnly = pattern.directoryOnly;
    const std::vector<Segment>& segments = pattern.segments;
    const bool oneName = segments.size() == 2 && segments[0].anyDepth && !segments[1].anyDepth;
    const Segment& last = segments.back();
    const bool literal = std::all_of(last.tokens.begin(), last.tokens.end(),
                                     [](const Token& t) { return t.kind == Token::Kind::literal; });
    const bool whole = !last.starred;
    const bool end = last.starred && last.pieces.size() == 2 && last.pieces.front().size == 0;
    if (oneName && literal && (whole || end)) {
      std::uint32_t node = 0;
      for (auto t = last.tokens.rbegin(); t != last.tokens.rend(); ++t) node = endTrie_.add(node, t->byte);
      ends_.resize(endTrie_.nodes);
      Hits& hits = whole ? ends_[node].whole : ends_[node].end;
      hits.any = i;
      if (!pattern.directoryOnly) hits.file = i;
      continue;
    }
    const std::string inLast = fragmentOf(last);
    const std::string inFirst = fragmentOf(segments.front());
    if (inLast.empty() && inFirst.empty()) {
      rest_.push_back(i);
      continue;
    }
    const bool byLast = inLast.size() >= inFirst.size();
    Fragments& fragments = byLast ? inLastName_ : inFirstName_;
    std::uint32_t node = 0;
    for (const char c : byLast ? inLast : inFirst) node = fragments.trie.add(node, static_cast<unsigned char>(c));
    fragments.patterns.resize(fragments.trie.nodes);
    fragments.patterns[node].push_back(i);
  }
}

// The longest run of literal bytes within one piece of `segment`, cut to
// kFragmentBytes; empty when it has none.
std::string IgnoreRules::fragmentOf(const Segment& segment) {
  std::string longest;
  if (segment.anyDepth) return longest;
  const Piece whole{.size = static_cast<std::uint32_t>(segment.tokens.size())};
  for (const Piece& piece : segment.starred ? std::span<const Piece>(segment.pieces) : std::span(&whole, 1)) {
    std::string run;
    for (const Token& token : std::span(segment.tokens).subspan(piece.begin, piece.size)) {
      if (token.kind != Token::Kind::literal) {
        run.clear();
        continue;
      }
      run += static_cast<char>(token.byte);
      if (run.size() > longest.size()) longest = run;
    }
  }
  if (longest.size() > kFragmentBytes) longest.resize(kFragmentBytes);
  return longest;
}

IgnoreRules::Outline IgnoreRules::outlineOf(const Segment& segment) {
  Outline outline;
  outline.anyDepth = segment.anyDepth;
  if (segment.anyDepth) return outline;
  const std::vector<Token>& tokens = segment.tokens;
  outline.fewest = static_cast<std::uint32_t>(tokens.size());
  outline.exact = !segment.starred;
  if (!segment.starred || segment.pieces.front().size > 0) outline.first = tokens.front();
  if (!segment.starred || segment.pieces.back().size > 0) outline.last = tokens.back();
  return outline;
}

bool IgnoreRules::mayMatch(const Outline& outline, std::string_view name) const {
  if (name.size() < outline.fewest || (outline.exact && name.size() != outline.fewest)) return false;
  return name.empty() || (accepts(outline.first, static_cast<unsigned char>(name.front())) &&
                          accepts(outline.last, static_cast<unsigned char>(name.back())));
}

IgnoreRules::Hits IgnoreRules::indexed(std::string_view name) const {
  Hits hits = ends_[0].end;
  std::uint32_t node = 0;
  for (std::size_t at = name.size(); at > 0; --at) {
    node = endTrie_.next(node, static_cast<unsigned char>(name[at - 1]));
    if (node == ByteTrie::kNone) return hits;
    hits = {later(hits.any, ends_[node].end.any), later(hits.file, ends_[node].end.file)};
  }
  return {later(hits.any, ends_[node].whole.any), later(hits.file, ends_[node].whole.file)};
}

// Adds to `found` the patterns of `fragments` whose run `name` holds: from
// each of its bytes, the runs that begin there, each node once.
void IgnoreRules::collect(const Fragments& fragments, std::string_view name, std::vector<std::size_t>& found) const {
  if (fragments.trie.edges.empty()) return;
  std::vector<std::uint32_t> nodes;
  for (std::size_t start = 0; start < name.size(); ++start) {
    std::uint32_t node = 0;
    for (std::size_t at = start; at < name.size() && at - start < kFragmentBytes; ++at) {
      node = fragments.trie.next(node, static_cast<unsigned char>(name[at]));
      if (node == ByteTrie::kNone) break;
      if (!fragments.patterns[node].empty()) nodes.push_back(node);
    }
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  for (const std::uint32_t node : nodes) {
    found.insert(found.end(), fragments.patterns[node].begin(), fragments.patterns[node].end());
  }
}

// Bit `row + i` of a row says that the first i segments of the pattern
// match the names so far. A `**` matches no name too: where its bit is
// set, so is the next one, which the bits' rising order lets one pass
// carry through a run of `**`.
void IgnoreRules::startRow(const Row& row, std::uint64_t* bits) const {
  setBit(bits, row.begin);
  for (std::size_t bit = row.begin; bit < row.end; bit = nextBit(bits, bit + 1, row.end)) {
    if (rowOutlines_[bit].anyDepth) setBit(bits, bit + 1);
  }
}

// The row of a pattern after one more name, from the row before it: a
// `**` takes the name and stays, a segment that matches it passes it on.
// `to` holds no bit of the pattern yet.
void IgnoreRules::advanceRow(const Row& row, const std::uint64_t* from, std::string_view name,
                             std::uint64_t* to) const {
  for (std::size_t bit = nextBit(from, row.begin, row.end); bit < row.end; bit = nextBit(from, bit + 1, row.end)) {
    const Outline& outline = rowOutlines_[bit];
    if (outline.anyDepth) {
      setBit(to, bit);
    } else if (mayMatch(outline, name) && matchesSegment(patterns_[row.pattern].segments[bit - row.begin], name)) {
      setBit(to, bit + 1);
    }
  }
  for (std::size_t bit = nextBit(to, row.begin, row.end); bit < row.end; bit = nextBit(to, bit + 1, row.end)) {
    if (rowOutlines_[bit].anyDepth) setBit(to, bit + 1);
  }
}

IgnoreRules::Trail IgnoreRules::trail() const {
  Trail trail;
  trail.words_ = (rowBits_ + 63) / 64;
  trail.rows_.assign(trail.words_, 0);
  trail.entry_.assign(trail.words_, 0);
  for (const Row& row : rowed_) startRow(row, trail.rows_.data());
  return trail;
}

// Takes the row of the entry named `name` from its parent's.
void IgnoreRules::step(Trail& trail, std::string_view name) const {
  if (trail.words_ == 0) return;
  std::fill(trail.entry_.begin(), trail.entry_.end(), 0);
  const std::uint64_t* parent = trail.rows_.data() + (trail.rows_.size() - trail.words_);
  for (const Row& row : rowed_) advanceRow(row, parent, name, trail.entry_.data());
}

// The last pattern that matches decides: the last one `ends_` finds for
// the name, unless one of the others after it matches too. Of those, only
// the ones whose run of bytes the path's names hold, and the rest, are
// tried, from the last back down to it.
IgnoreRules::Verdict IgnoreRules::verdict(const Trail& trail, std::string_view path) const {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const Hits hits = indexed(name);
  std::vector<std::size_t> found;
  collect(inLastName_, name, found);
  collect(inFirstName_, path.substr(0, path.find('/')), found);
  std::sort(found.begin(), found.end());
  std::size_t directoryPattern = kNoPattern;
  std::size_t filePattern = kNoPattern;
  auto after = [](std::size_t index, std::size_t hit) { return hit == kNoPattern || index > hit; };
  const std::span<const std::size_t> rest = rest_;
  const std::span<const std::size_t> candidates = found;
  for (auto f = candidates.rbegin(), r = rest.rbegin(); f != candidates.rend() || r != rest.rend();) {
    const std::size_t index = r == rest.rend() || (f != candidates.rend() && *f > *r) ? *f++ : *r++;
    const bool forDirectory = directoryPattern == kNoPattern && after(index, hits.any);
    const bool forFile = filePattern == kNoPattern && after(index, hits.file);
    if (!forDirectory && !forFile) break;
    const Outline& outline = outlines_[index];
    if ((!forDirectory && outline.directoryOnly) || !mayMatch(outline, name)) continue;
    const Pattern& pattern = patterns_[index];
    const bool matched = pattern.row == kNoRow ? matchesEnds(pattern, path)
                                               : testBit(trail.entry_.data(), pattern.row + pattern.segments.size());
    if (!matched) continue;
    if (forDirectory) directoryPattern = index;
    if (forFile && !outline.directoryOnly) filePattern = index;
  }
  if (directoryPattern == kNoPattern) directoryPattern = hits.any;
  if (filePattern == kNoPattern) filePattern = hits.file;
  Verdict verdict;
  verdict.directoryPattern = directoryPattern;
  verdict.filePattern = filePattern;
  verdict.asDirectory = directoryPattern != kNoPattern && !patterns_[directoryPattern].negated;
  verdict.asFile = filePattern != kNoPattern && !patterns_[filePattern].negated;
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
