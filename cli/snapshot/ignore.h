// The ignore file of a directory package: `.korvaneignore` at its root, in
// the part of the gitignore syntax that authors know. Blank lines and lines
// that begin with `#` are skipped; `*`, `?` and `[...]` match within one
// segment of a path, a `**` segment across segments; a pattern with a `/`
// before its end is anchored to the root, one without matches a name at
// any depth; a trailing `/` matches directories only; `!` takes a name
// back in; a backslash makes the next character literal. The last pattern
// that matches decides.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/util/error.h"

namespace korvane {

inline constexpr std::string_view kIgnoreFileName = ".korvaneignore";
// The largest ignore file read: a file of patterns is a few hundred bytes.
inline constexpr std::size_t kMaxIgnoreFileBytes = 64 * 1024;

class IgnoreRules {
 public:
  // The rules of `text`, the file at `path` (named in errors, with the
  // line: "PATH:LINE: reason").
  static Result<IgnoreRules> parse(std::string_view text, std::string_view path);

  bool empty() const { return patterns_.empty(); }
  // Whether the entry at `path` (below the root, segments joined by "/")
  // is left out, judged by its own name only: the walk that asks never
  // goes into a directory that is left out, so nothing below one comes
  // back, whatever a later `!` says.
  bool ignores(std::string_view path, bool isDirectory) const;
  // The same for a path whose directories are judged too, as the walk
  // judges them on its way down: for tests and tools.
  bool ignoresPath(std::string_view path, bool isDirectory) const;

 private:
  // One character of a segment's pattern: a literal byte, `?`, `*` or a
  // bracket expression.
  struct Token {
    enum class Kind : std::uint8_t { literal, one, any, set } kind;
    unsigned char byte = 0;
    std::uint32_t set = 0;  // in `sets_`
  };
  // A segment's pattern, or `**`.
  struct Segment {
    bool anyDepth = false;
    std::vector<Token> tokens;
  };
  struct Pattern {
    std::vector<Segment> segments;
    bool negated = false;
    bool directoryOnly = false;
  };

  bool matches(const Pattern& pattern, std::string_view path) const;
  bool matchesSegment(const Segment& segment, std::string_view name) const;

  std::vector<Pattern> patterns_;
  std::vector<std::bitset<256>> sets_;
};

}  // namespace korvane
