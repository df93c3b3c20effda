#include "cli/diff/line_diff.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

namespace korvane::diff {

namespace {

using Index = std::ptrdiff_t;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Positions are held in 32 bits; past this many lines a side is taken whole.
constexpr std::size_t kMostLines = std::numeric_limits<std::int32_t>::max() / 2;

// The two halves of the 128-bit product, folded: every bit of either
// factor reaches the middle bits of the result in one multiplication.
std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t word(const char* at) {
  std::uint64_t w;
  std::memcpy(&w, at, 8);
  return w;
}

// Sixteen bytes a multiplication, each folded into the hash so far; only
// a line's hash, so it need not stand up to an adversary: equal hashes are
// always checked byte for byte.
std::uint64_t lineHash(std::string_view line) {
  constexpr std::uint64_t kOne = 0x9E3779B97F4A7C15ULL;
  constexpr std::uint64_t kTwo = 0xD6E8FEB86659FD93ULL;
  std::uint64_t h = line.size() ^ kTwo;
  const char* at = line.data();
  std::size_t left = line.size();
  for (; left >= 16; at += 16, left -= 16) h = fold(word(at) ^ kOne, word(at + 8) ^ h);
  std::uint64_t tail[2] = {0, 0};
  if (left != 0) std::memcpy(tail, at, left);
  h = fold(tail[0] ^ kOne, tail[1] ^ h);
  return fold(h ^ kTwo, line.size() ^ kOne);
}

// The lines of the old text's [start, endBefore) and then of the new
// text's [start, endAfter), numbered so that two have the same number
// exactly when their bytes are the same. The table is open-addressed by
// hash and never more than half full; each number keeps its hash and the
// first line that had it, by its place in the result. `count` becomes the
// number of different lines.
std::vector<std::uint32_t> numberLines(const Lines& before, std::size_t endBefore, const Lines& after,
                                       std::size_t endAfter, std::size_t start, std::uint32_t& count) {
  const std::size_t split = endBefore - start;
  std::vector<std::uint32_t> numbered(split + endAfter - start);
  auto line = [&](std::size_t at) { return at < split ? before[start + at] : after[start + at - split]; };
  std::vector<std::uint32_t> slots;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint32_t> firsts;
  auto grow = [&] {
    slots.assign(std::max<std::size_t>(16, slots.size() * 2), kNone);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t n = 0; n < hashes.size(); ++n) {
      std::size_t at = hashes[n] & mask;
      while (slots[at] != kNone) at = (at + 1) & mask;
      slots[at] = n;
    }
  };
  for (std::size_t i = 0; i < numbered.size(); ++i) {
    if ((hashes.size() + 1) * 2 > slots.size()) grow();
    const std::string_view text = line(i);
    const std::uint64_t hash = lineHash(text);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      std::uint32_t& slot = slots[at];
      if (slot == kNone) {
        slot = static_cast<std::uint32_t>(hashes.size());
        hashes.push_back(hash);
        firsts.push_back(static_cast<std::uint32_t>(i));
        numbered[i] = slot;
        break;
      }
      if (hashes[slot] == hash && line(firsts[slot]) == text) {
        numbered[i] = slot;
        break;
      }
    }
  }
  count = static_cast<std::uint32_t>(hashes.size());
  return numbered;
}

// A stretch of the old sequence, [x0, x1), against one of the new, [y0, y1).
struct Box {
  std::int32_t x0, x1, y0, y1;
};

struct Point {
  Index x, y;
};

// Myers' search on two sequences of line numbers: `a` old, `b` new. The
// diagonal k holds the points with x - y = k; a forward path starts at a
// box's top left corner, a backward one at its bottom right, and each
// array keeps, by diagonal, how far the paths of the current cost reach.
class Search {
 public:
  Search(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::uint64_t budget)
      : a_(a),
        b_(b),
        budget_(budget),
        offset_(static_cast<Index>(b.size()) + 1),
        forward_(a.size() + b.size() + 3),
        backward_(a.size() + b.size() + 3) {}

  // Marks the lines of `a` and `b` outside the common subsequence found.
  // Yields whether the cap was hit.
  bool run(std::vector<bool>& removed, std::vector<bool>& added) {
    bool capped = false;
    std::vector<Box> stack{{0, static_cast<std::int32_t>(a_.size()), 0, static_cast<std::int32_t>(b_.size())}};
    while (!stack.empty()) {
      Box box = stack.back();
      stack.pop_back();
      trim(box);
      std::optional<Point> split;
      if (box.x0 < box.x1 && box.y0 < box.y1 && !capped) {
        split = middle(box);
        // A split at a corner would give the same box again: never on a
        // right search, and a stop all the same on a wrong one.
        if (split && ((split->x == box.x0 && split->y == box.y0) || (split->x == box.x1 && split->y == box.y1))) {
          split.reset();
        }
        capped = !split;
      }
      if (!split) {
        for (std::int32_t x = box.x0; x < box.x1; ++x) removed[x] = true;
        for (std::int32_t y = box.y0; y < box.y1; ++y) added[y] = true;
        continue;
      }
      const auto x = static_cast<std::int32_t>(split->x);
      const auto y = static_cast<std::int32_t>(split->y);
      stack.push_back({x, box.x1, y, box.y1});
      stack.push_back({box.x0, x, box.y0, y});
    }
    return capped;
  }

 private:
  std::int32_t& f(Index k) { return forward_[static_cast<std::size_t>(k + offset_)]; }
  std::int32_t& r(Index k) { return backward_[static_cast<std::size_t>(k + offset_)]; }
  bool same(Index x, Index y) const { return a_[static_cast<std::size_t>(x)] == b_[static_cast<std::size_t>(y)]; }

  // Takes the lines a box shares at its start and at its end out of it.
  void trim(Box& box) {
    while (box.x0 < box.x1 && box.y0 < box.y1 && same(box.x0, box.y0)) ++box.x0, ++box.y0;
    while (box.x0 < box.x1 && box.y0 < box.y1 && same(box.x1 - 1, box.y1 - 1)) --box.x1, --box.y1;
  }

  // A point on a least-cost path through the box, which has no common
  // first or last line and lines on both sides, such that the costs on
  // either side of it are each about half; none when the budget runs out
  // first.
  std::optional<Point> middle(const Box& box) {
    const Index forwardCentre = box.x0 - box.y0;
    const Index backwardCentre = box.x1 - box.y1;
    const Index kMin = box.x0 - box.y1;
    const Index kMax = box.x1 - box.y0;
    // The cost of a path has the parity of the difference of the centres:
    // an odd one is found by the forward search, an even one backward.
    const bool odd = ((backwardCentre - forwardCentre) & 1) != 0;
    f(forwardCentre) = box.x0;
    r(backwardCentre) = box.x1;
    // The diagonals the last step of each search reached.
    Index forwardLow = forwardCentre, forwardHigh = forwardCentre;
    Index backwardLow = backwardCentre, backwardHigh = backwardCentre;
    const Index mostSteps = static_cast<Index>(box.x1 - box.x0) + (box.y1 - box.y0);
    for (Index d = 1; d <= mostSteps; ++d) {
      // Forward: from the furthest points of cost d - 1 on the next
      // diagonals, one line taken out (from k - 1) or put in (from k + 1),
      // no further than the box, then down the common lines.
      auto [low, high] = diagonals(forwardCentre, d, kMin, kMax);
      for (Index k = low; k <= high; k += 2) {
        const bool fromLower = k - 1 >= forwardLow && k - 1 <= forwardHigh;
        const bool fromHigher = k + 1 >= forwardLow && k + 1 <= forwardHigh;
        Index x;
        if (!fromLower) {
          x = f(k + 1);
        } else if (!fromHigher) {
          x = f(k - 1) + 1;
        } else {
          x = std::max(f(k - 1) + 1, f(k + 1));
        }
        x = std::min({x, static_cast<Index>(box.x1), box.y1 + k});
        Index y = x - k;
        const Index start = x;
        while (x < box.x1 && y < box.y1 && same(x, y)) ++x, ++y;
        work_ += 1 + static_cast<std::uint64_t>(x - start);
        f(k) = static_cast<std::int32_t>(x);
        if (odd && k >= backwardLow && k <= backwardHigh && x >= r(k)) return Point{x, y};
      }
      forwardLow = low;
      forwardHigh = high;
      if (work_ > budget_) return std::nullopt;

      // Backward, the same from the other corner.
      std::tie(low, high) = diagonals(backwardCentre, d, kMin, kMax);
      for (Index k = low; k <= high; k += 2) {
        const bool fromLower = k - 1 >= backwardLow && k - 1 <= backwardHigh;
        const bool fromHigher = k + 1 >= backwardLow && k + 1 <= backwardHigh;
        Index x;
        if (!fromHigher) {
          x = r(k - 1);
        } else if (!fromLower) {
          x = r(k + 1) - 1;
        } else {
          x = std::min(r(k + 1) - 1, r(k - 1));
        }
        x = std::max({x, static_cast<Index>(box.x0), box.y0 + k});
        Index y = x - k;
        const Index start = x;
        while (x > box.x0 && y > box.y0 && same(x - 1, y - 1)) --x, --y;
        work_ += 1 + static_cast<std::uint64_t>(start - x);
        r(k) = static_cast<std::int32_t>(x);
        if (!odd && k >= forwardLow && k <= forwardHigh && x <= f(k)) return Point{x, y};
      }
      backwardLow = low;
      backwardHigh = high;
      if (work_ > budget_) return std::nullopt;
    }
    return std::nullopt;
  }

  // The diagonals a path of cost d from `centre` can be on inside the box:
  // centre - d to centre + d, every second one.
  static std::pair<Index, Index> diagonals(Index centre, Index d, Index kMin, Index kMax) {
    Index low = std::max(centre - d, kMin);
    Index high = std::min(centre + d, kMax);
    if (((low - centre - d) & 1) != 0) ++low;
    if (((high - centre - d) & 1) != 0) --high;
    return {low, high};
  }

  std::span<const std::uint32_t> a_;
  std::span<const std::uint32_t> b_;
  std::uint64_t budget_;
  std::uint64_t work_ = 0;
  Index offset_;
  std::vector<std::int32_t> forward_;
  std::vector<std::int32_t> backward_;
};

}  // namespace

std::size_t countLines(std::string_view text) {
  std::size_t lines = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++lines;
  return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

Lines::Lines(std::string_view text) : text_(text) {
  // About as many as a text of short lines has, without a pass to count.
  starts_.reserve(text.size() / 32 + 2);
  starts_.push_back(0);
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    starts_.push_back(static_cast<std::uint32_t>(at + 1));
  }
  if (starts_.back() != text.size()) starts_.push_back(static_cast<std::uint32_t>(text.size()));
}

LineChanges compareLines(const Lines& before, const Lines& after, WorkCap cap) {
  const std::size_t n = before.size();
  const std::size_t m = after.size();
  LineChanges changes{std::vector<bool>(n), std::vector<bool>(m), false};

  // What the texts share at their start and end is settled at once.
  std::size_t start = 0;
  while (start < n && start < m && before[start] == after[start]) ++start;
  std::size_t endBefore = n, endAfter = m;
  while (endBefore > start && endAfter > start && before[endBefore - 1] == after[endAfter - 1]) {
    --endBefore;
    --endAfter;
  }
  auto takeAllBetween = [&] {
    for (std::size_t i = start; i < endBefore; ++i) changes.removed[i] = true;
    for (std::size_t j = start; j < endAfter; ++j) changes.added[j] = true;
  };
  if (endBefore == start || endAfter == start) {
    takeAllBetween();
    return changes;
  }
  if (endBefore - start > kMostLines || endAfter - start > kMostLines) {
    takeAllBetween();
    changes.capped = true;
    return changes;
  }

  // A line on one side only is never common: it is settled here, and the
  // search sees only the lines found on both sides, which keeps a text
  // rewritten line by line from costing a search at all.
  std::vector<std::uint32_t> a;
  std::vector<std::uint32_t> b;
  std::vector<std::uint32_t> aLines;  // where each of `a` is in `before`
  std::vector<std::uint32_t> bLines;
  {
    std::uint32_t count = 0;
    const std::vector<std::uint32_t> numbered = numberLines(before, endBefore, after, endAfter, start, count);
    const std::size_t split = endBefore - start;
    std::vector<std::uint8_t> sides(count);  // bit 1: in before, bit 2: in after
    for (std::size_t i = 0; i < split; ++i) sides[numbered[i]] |= 1;
    for (std::size_t j = split; j < numbered.size(); ++j) sides[numbered[j]] |= 2;
    for (std::size_t i = 0; i < split; ++i) {
      if (sides[numbered[i]] == 3) {
        a.push_back(numbered[i]);
        aLines.push_back(static_cast<std::uint32_t>(start + i));
      } else {
        changes.removed[start + i] = true;
      }
    }
    for (std::size_t j = split; j < numbered.size(); ++j) {
      if (sides[numbered[j]] == 3) {
        b.push_back(numbered[j]);
        bLines.push_back(static_cast<std::uint32_t>(start + j - split));
      } else {
        changes.added[start + j - split] = true;
      }
    }
  }
  if (a.empty() || b.empty()) {
    for (std::uint32_t i : aLines) changes.removed[i] = true;
    for (std::uint32_t j : bLines) changes.added[j] = true;
    return changes;
  }

  std::vector<bool> removed(a.size());
  std::vector<bool> added(b.size());
  Search search(a, b, cap.of(a.size() + b.size()));
  changes.capped = search.run(removed, added);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (removed[i]) changes.removed[aLines[i]] = true;
  }
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (added[j]) changes.added[bLines[j]] = true;
  }
  return changes;
}

}  // namespace korvane::diff
