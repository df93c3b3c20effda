// The ignore file of a directory package: `.korvaneignore` at its root, in
// the part of the gitignore syntax that authors know. Blank lines and lines
// that begin with `#` are skipped; `*`, `?` and `[...]` (named classes
// such as `[:digit:]` too) match within one segment of a path, a `**`
// segment across segments; a pattern with a `/` before its end, one in
// brackets or escaped too, is anchored to the root, one without matches a
// name at any depth; a trailing `/` matches directories only; `!` takes a
// name back in; a backslash makes the next character literal. The last pattern
// that matches decides. The file is UTF-8 text, a byte order mark at its
// start skipped.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/util/error.h"

namespace korvane {

inline constexpr std::string_view kIgnoreFileName = ".korvaneignore";
// The per-user ignore file, in the folder of the session files: patterns a
// user wants in every package (an editor's backups, say), read before each
// package's own.
inline constexpr std::string_view kUserIgnoreFileName = "ignore";
// The largest ignore file read: a file of patterns is a few hundred bytes.
inline constexpr std::size_t kMaxIgnoreFileBytes = 64 * 1024;

class IgnoreRules {
 public:
  // The rules of `text`, the file at `path` (named in errors, with the
  // line: "PATH:LINE: reason").
  static Result<IgnoreRules> parse(std::string_view text, std::string_view path);
  // The patterns of another file, after those already here: where both
  // match a name, this file's decide. On failure the rules stay as they were.
  Status add(std::string_view text, std::string_view path);

  bool empty() const { return patterns_.empty(); }

  static constexpr std::size_t kNoPattern = SIZE_MAX;
  // What the rules say of one entry, taken as a file and as a directory,
  // and the pattern that decided each (kNoPattern when none matched).
  struct Verdict {
    bool asFile = false;
    bool asDirectory = false;
    std::size_t filePattern = kNoPattern;
    std::size_t directoryPattern = kNoPattern;
  };

  // Where a pattern was written: the file as its errors name it, the line,
  // and the pattern as it stands there, without the spaces that end it.
  // Copies: an answer may keep them after the rules are gone.
  struct Origin {
    std::string file;
    std::size_t line = 0;
    std::string text;
  };
  // `pattern` is one a verdict named.
  Origin origin(std::size_t pattern) const;

  // Where a walk from the root down stands in the patterns with fixed
  // names between two `**`, the only ones whose verdict depends on the
  // whole path: for each directory the walk is in, one row of bits per
  // such pattern, saying which of its leading segments match the path down
  // to that directory. An entry is judged from its parent's row and its
  // own name, so a deep tree costs each entry its own name, never the
  // path above it again; the memory is a row per level, a bit per segment.
  class Trail {
   public:
    // Goes into the directory judged last.
    void enter() { rows_.insert(rows_.end(), entry_.begin(), entry_.end()); }
    // Back up to the directory that the last enter() left.
    void leave() { rows_.resize(rows_.size() - words_); }

   private:
    friend class IgnoreRules;
    std::size_t words_ = 0;             // in a row
    std::vector<std::uint64_t> rows_;   // one per directory the walk is in, the root first
    std::vector<std::uint64_t> entry_;  // the row of the entry judged last
  };

  // A trail at the root.
  Trail trail() const;
  // What the rules say of the entry at `path` (below the root, segments
  // joined by "/"), in the directory that `trail` entered last. Judged by
  // its own name only: the walk that asks never goes into a directory that
  // is left out, so nothing below one comes back, whatever a later `!`
  // says.
  Verdict judge(Trail& trail, std::string_view path) const;

  // The verdict on one path with no walk around it: `path` judged alone,
  // and `path` whose directories are judged too, as the walk judges them
  // on its way down. For tests and tools.
  bool ignores(std::string_view path, bool isDirectory) const;
  bool ignoresPath(std::string_view path, bool isDirectory) const;

 private:
  // One character of a segment's pattern: a literal byte, `?`, `*` or a
  // bracket expression.
  struct Token {
    enum class Kind : std::uint8_t { literal, one, any, set } kind;
    unsigned char byte = 0;
    std::uint32_t set = 0;  // in `sets_`
  };
  // A run of tokens between two stars, each taking one byte, and how a
  // name is searched for it: byte by byte; with its table of borders at
  // `table` in `borders_` when all its tokens are literal; or, when it is
  // long, a bit for each token, with each byte's class at `table` in
  // `classes_` and the classes' rows of bits at `masks` in `masks_`.
  struct Piece {
    enum class Search : std::uint8_t { plain, literal, bits } search = Search::plain;
    std::uint32_t begin = 0;  // in the segment's tokens
    std::uint32_t size = 0;
    std::size_t table = 0;
    std::size_t masks = 0;
  };
  // A segment's pattern, or `**`. With a star, its tokens are cut into
  // pieces at the stars: the one before the first star, those between,
  // the one after the last; the first and last may be empty.
  struct Segment {
    bool anyDepth = false;
    bool starred = false;
    std::vector<Token> tokens{};  // no star among them once cut
    std::vector<Piece> pieces{};  // when starred
  };
  static constexpr std::size_t kNoRow = SIZE_MAX;
  struct Pattern {
    std::vector<Segment> segments;
    bool negated = false;
    bool directoryOnly = false;
    // The first of its bits in a trail's row, one more than it has
    // segments; kNoRow when its ends alone decide.
    std::size_t row = kNoRow;
    std::size_t file = 0;  // in `files_`
    std::size_t line = 0;
    std::string text;
  };
  // The last pattern of some kind that matches a name, and the last of
  // those that is not for directories alone.
  struct Hits {
    std::size_t any = kNoPattern;
    std::size_t file = kNoPattern;
  };
  // What a segment asks of a name, as far as a glance tells, kept apart
  // from the segment for the loops that look at many: a name of at least
  // `fewest` bytes (exactly, when `exact`), whose first byte `first`
  // takes and last byte `last` takes; nothing, for `**`. For a pattern,
  // its last segment's, and whether it is for directories alone.
  struct Outline {
    std::uint32_t fewest = 0;
    bool exact = false;
    bool anyDepth = false;
    bool directoryOnly = false;
    Token first{Token::Kind::one};
    Token last{Token::Kind::one};
  };
  // The bits of a pattern's segments in a trail's row.
  struct Row {
    std::size_t pattern = 0;
    std::size_t begin = 0;
    std::size_t end = 0;  // the bit of the whole pattern
  };
  // Byte strings in a tree: a node for each prefix, the root the empty
  // one, the edges in one table keyed by a node and a byte.
  struct ByteTrie {
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::unordered_map<std::uint64_t, std::uint32_t> edges;
    std::uint32_t nodes = 1;
    std::uint32_t add(std::uint32_t node, unsigned char byte);         // the child, made if new
    std::uint32_t next(std::uint32_t node, unsigned char byte) const;  // kNone if none
  };
  // A node of the names that patterns of a fixed name (`main.pdf`) or a
  // fixed end (`*.aux`) look for, read from their last byte back: the
  // patterns whose end is the bytes on the way to it, and those whose
  // whole name they are.
  struct EndNode {
    Hits end;
    Hits whole;
  };
  // Patterns that only a name holding a given run of bytes can match: the
  // runs in a tree, each pattern, in order, at the node where its run ends.
  struct Fragments {
    ByteTrie trie;
    std::vector<std::vector<std::size_t>> patterns{1};
  };

  Status addLines(std::string_view text, std::string_view path);
  Status readSegments(std::string_view pattern, std::vector<Segment>& segments);
  Result<std::bitset<256>> readSet(std::string_view pattern, std::size_t& at);
  // For the patterns from `from` on, once their file is read whole.
  void cutIntoPieces(std::size_t from);
  void layOutRows(std::size_t from);
  void index(std::size_t from);
  static std::string fragmentOf(const Segment& segment);
  static Outline outlineOf(const Segment& segment);
  bool mayMatch(const Outline& outline, std::string_view name) const;
  Hits indexed(std::string_view name) const;
  void collect(const Fragments& fragments, std::string_view name, std::vector<std::size_t>& found) const;
  void startRow(const Row& row, std::uint64_t* bits) const;
  void advanceRow(const Row& row, const std::uint64_t* from, std::string_view name, std::uint64_t* to) const;
  void step(Trail& trail, std::string_view name) const;
  Verdict verdict(const Trail& trail, std::string_view path) const;
  bool matchesEnds(const Pattern& pattern, std::string_view path) const;
  bool matchesSegment(const Segment& segment, std::string_view name) const;
  bool accepts(const Token& token, unsigned char byte) const;
  bool matchesAt(const Segment& segment, const Piece& piece, std::string_view name, std::size_t at) const;
  std::size_t find(const Segment& segment, const Piece& piece, std::string_view name, std::size_t from,
                   std::size_t end) const;

  std::vector<Pattern> patterns_;
  std::vector<std::string> files_;  // the paths the patterns came from, in order
  std::vector<std::bitset<256>> sets_;
  std::size_t rowBits_ = 0;           // in a trail's row
  std::vector<Row> rowed_;            // the rows of the patterns with one, in order
  std::vector<Outline> rowOutlines_;  // of the segment of each bit of a row
  // The patterns of a fixed name or end, by name; the others by a run of
  // bytes that the last name of a path, or failing that its first, must
  // hold for them to match; and, in order, those with no such run.
  ByteTrie endTrie_;
  std::vector<EndNode> ends_{1};
  Fragments inLastName_;
  Fragments inFirstName_;
  std::vector<std::size_t> rest_;
  std::vector<Outline> outlines_;  // of each pattern
  std::vector<std::uint32_t> borders_;
  std::vector<std::uint8_t> classes_;
  std::vector<std::uint64_t> masks_;
};

}  // namespace korvane
