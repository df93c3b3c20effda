// Which lines two texts have in common, by the O(ND) difference algorithm
// in linear space, with a cap on the work any input can cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvane::diff {

// The number of lines of `text`, counted as Lines splits them.
std::size_t countLines(std::string_view text);

// The lines of a text, each with its line end ("\n", and a "\r" before it
// stays part of the line); the last one without a line end when the text
// does not end with one. An empty text has no lines. A line costs four
// bytes here, its start; the text itself must outlive the value and be
// shorter than 4 GiB.
class Lines {
 public:
  explicit Lines(std::string_view text);

  std::size_t size() const { return starts_.size() - 1; }
  std::string_view operator[](std::size_t i) const {
    return std::string_view(text_.data() + starts_[i], starts_[i + 1] - starts_[i]);
  }

 private:
  std::string_view text_;
  std::vector<std::uint32_t> starts_;  // and the text's end after the last
};

// The lines of an old and a new text outside the common subsequence that
// the comparison kept: the old ones taken out, the new ones put in.
struct LineChanges {
  std::vector<bool> removed;  // one per old line
  std::vector<bool> added;    // one per new line
  // The search hit its cap: a stretch it had not settled by then is all
  // taken out and put in again, which is exact but not the least.
  bool capped = false;
};

// How much work a comparison may do: a look at a diagonal or a step along
// one counts one. The base lets small texts be compared in full; the share
// per line keeps the cap in proportion to the texts, so that comparing
// every file of a package costs at most a fixed multiple of its lines.
struct WorkCap {
  std::uint64_t base = std::uint64_t{1} << 20;
  std::uint64_t perLine = 32;

  std::uint64_t of(std::size_t lines) const { return base + perLine * lines; }
};

// Compares two texts' lines byte for byte. Lines are told apart by a hash
// first and their bytes after; the lines the two share at the start and at
// the end, and those found on one side only, are settled before the
// search. The search is Myers' middle-snake divide and conquer, on an
// explicit stack and in space linear in the lines; once its work passes
// the cap, each stretch still unsettled is taken whole.
LineChanges compareLines(const Lines& before, const Lines& after, WorkCap cap = {});

}  // namespace korvane::diff
