// Applies one file's hunks to its old text, strictly, as `patch` would with
// no fuzz: for the tests and the fuzz target, which check that every patch
// korvane makes gives the new text back byte for byte. korvane itself
// never applies a patch.
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/diff/line_diff.h"

namespace korvane::diff {

namespace hunk_apply_detail {

// "N" or "N,COUNT" at the start of `text`, which it leaves after them.
inline bool readRange(std::string_view& text, std::size_t& start, std::size_t& count) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), start);
  if (error != std::errc()) return false;
  count = 1;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (text.starts_with(',')) {
    text.remove_prefix(1);
    auto [countEnd, countError] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (countError != std::errc()) return false;
    text.remove_prefix(static_cast<std::size_t>(countEnd - text.data()));
  }
  return true;
}

}  // namespace hunk_apply_detail

// The new text, or nothing when `patch` (one file's, from its header on)
// is not a well-made patch of `before`: a hunk out of order, a count that
// is wrong, a context or removed line that is not the old text's.
inline std::optional<std::string> applyHunks(std::string_view before, std::string_view patch) {
  using hunk_apply_detail::readRange;
  constexpr std::string_view kNoNewline = "\\ No newline at end of file";
  const Lines old(before);
  const Lines lines(patch);
  std::string after;
  std::size_t at = 0;          // the next old line not yet copied
  std::size_t afterLines = 0;  // lines of `after` so far
  std::size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with("@@ ")) ++i;
  // A patch's line, its line end taken off when the marker follows it.
  auto body = [&](std::size_t k) {
    std::string_view line = lines[k].substr(1);
    if (k + 1 < lines.size() && lines[k + 1].starts_with(kNoNewline)) {
      if (!line.ends_with('\n')) return std::string_view("\x01 broken");
      line.remove_suffix(1);
    }
    return line;
  };
  while (i < lines.size()) {
    std::string_view header = lines[i++];
    if (!header.starts_with("@@ -")) return std::nullopt;
    header.remove_prefix(4);
    std::size_t oldStart, oldCount, newStart, newCount;
    if (!readRange(header, oldStart, oldCount) || !header.starts_with(" +")) return std::nullopt;
    header.remove_prefix(2);
    if (!readRange(header, newStart, newCount) || header != " @@\n") return std::nullopt;
    const std::size_t first = oldCount == 0 ? oldStart : oldStart - 1;
    if (oldCount != 0 && oldStart == 0) return std::nullopt;
    if (first < at || first > old.size()) return std::nullopt;
    for (; at < first; ++at, ++afterLines) after += old[at];
    // The new text's lines up to here must be where the header says.
    if (afterLines != (newCount == 0 ? newStart : newStart - 1)) return std::nullopt;
    std::size_t oldSeen = 0, newSeen = 0;
    for (; i < lines.size() && !lines[i].starts_with("@@ "); ++i) {
      const char mark = lines[i][0];
      if (mark == '\\') {
        if (!lines[i].starts_with(kNoNewline) || i == 0) return std::nullopt;
        continue;
      }
      const std::string_view line = body(i);
      if (mark == ' ' || mark == '-') {
        if (at >= old.size() || old[at] != line) return std::nullopt;
        if (mark == ' ') after += line;
        ++at;
        ++oldSeen;
        newSeen += mark == ' ' ? 1 : 0;
      } else if (mark == '+') {
        after += line;
        ++newSeen;
      } else {
        return std::nullopt;
      }
      if (mark != '-') ++afterLines;
    }
    if (oldSeen != oldCount || newSeen != newCount) return std::nullopt;
  }
  for (; at < old.size(); ++at) after += old[at];
  return after;
}

}  // namespace korvane::diff
