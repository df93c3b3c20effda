/*
 * Checks how texts split into lines and how two texts compare, measuring the comparison against a
 * slower independent reference. linesOf copies the lines into strings for commonLength, which
 * works out the greatest number of lines that can be kept. keptPairs walks the removed and added
 * flags and fails when the kept lines do not match up. Equal counts from the two show a result
 * that is both exact and least. A search that its cap may cut short is held to the pairing, since
 * it may keep fewer lines.
 */
#include "cli/diff/line_diff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace korvane::diff {
namespace {

std::vector<std::string> linesOf(std::string_view text) {
  const Lines lines(text);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) out.emplace_back(lines[i]);
  return out;
}

TEST(Lines, KeepEveryByteOfTheirEnds) {
  EXPECT_EQ(linesOf(""), std::vector<std::string>{});
  EXPECT_EQ(linesOf("a"), std::vector<std::string>{"a"});
  EXPECT_EQ(linesOf("a\n"), std::vector<std::string>{"a\n"});
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments. A
  // lone "\r" ends no line, so "b\rc" below stays whole.
  EXPECT_EQ(linesOf("\n\n"), (std::vector<std::string>{"\n", "\n"}));
  EXPECT_EQ(linesOf("a\r\nb\rc"), (std::vector<std::string>{"a\r\n", "b\rc"}));
  EXPECT_EQ(countLines("a\r\nb\rc"), 2u);
  EXPECT_EQ(countLines("\n"), 1u);
  EXPECT_EQ(countLines(""), 0u);
}

// The length of a longest common subsequence, the slow sure way.
std::size_t commonLength(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // t[i][j] is the length for the lines of a from i on and of b from j on. The extra row and
  // column stay zero, the answer once a side has run out, and the loops count down because a cell
  // reads those after it. For lines a, b against b alone, t[1][0] is 1 and t[0][0] is max(1, 0) =
  // 1.
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    }
  }
  return t[0][0];
}

// The lines kept on both sides pair up in order, equal; yields how many.
std::size_t keptPairs(const Lines& a, const Lines& b, const LineChanges& changes) {
  std::size_t i = 0, j = 0, pairs = 0;
  for (;;) {
    while (i < a.size() && changes.removed[i]) ++i;
    while (j < b.size() && changes.added[j]) ++j;
    if (i == a.size() || j == b.size()) break;
    EXPECT_EQ(a[i], b[j]) << "line " << i << " against " << j;
    ++i, ++j, ++pairs;
  }
  // A side that kept more lines than the other stops short of its size: with three old lines kept
  // against two new, i rests on the third and this fails.
  EXPECT_EQ(i, a.size());
  EXPECT_EQ(j, b.size());
  return pairs;
}

std::string randomText(std::mt19937& random, std::size_t lines, std::string_view alphabet) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += alphabet[random() % alphabet.size()];
    // The two line ends make unequal lines out of one letter, so a comparison that ignored "\r"
    // would be caught.
    text += random() % 8 == 0 ? "\r\n" : "\n";
  }
  // Takes off the "\n" alone, so the last line may end in a bare "\r".
  if (!text.empty() && random() % 4 == 0) text.pop_back();
  return text;
}

TEST(CompareLines, FindsALongestCommonSubsequence) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const std::string alphabet = round % 3 == 0 ? "ab" : round % 3 == 1 ? "abc" : "abcdefgh";
    const std::string before = randomText(random, random() % 24, alphabet);
    const std::string after = randomText(random, random() % 24, alphabet);
    const Lines a(before), b(after);
    const LineChanges changes = compareLines(a, b);
    // Each side has at most 23 lines, few enough for the default cap, so the result must be the
    // optimum.
    ASSERT_FALSE(changes.capped);
    ASSERT_EQ(keptPairs(a, b, changes), commonLength(linesOf(before), linesOf(after)))
        << testing::PrintToString(before) << " against " << testing::PrintToString(after);
  }
}

TEST(CompareLines, SettlesTheEasyCases) {
  struct Case {
    std::string before, after;
    std::vector<bool> removed, added;
  };
  const Case cases[] = {
      {"", "", {}, {}},
      {"", "a\n", {}, {true}},
      {"a\n", "", {true}, {}},
      {"a\n", "a", {true}, {true}},
      {"a\nb\nc\n", "a\nB\nc\n", {false, true, false}, {false, true, false}},
      {"a\r\nb\n", "a\nb\n", {true, false}, {true, false}},
      {"x\ny\n", "p\nq\nr\n", {true, true}, {true, true, true}},
  };
  for (const Case& c : cases) {
    const LineChanges changes = compareLines(Lines(c.before), Lines(c.after));
    EXPECT_EQ(changes.removed, c.removed) << testing::PrintToString(c.before);
    EXPECT_EQ(changes.added, c.added) << testing::PrintToString(c.after);
    EXPECT_FALSE(changes.capped);
  }
}

TEST(CompareLines, PastTheCapTakesTheRestWholeAndStaysExact) {
  // Lines shared in a different order need the search, which gets no work.
  std::string before, after;
  // The old text runs 0, 1, 2 and so on, the new one 0, 7, 4, 1. They share the first line but not
  // the last (9 against 3), and the zeros alone give 20 common lines for a full search to find.
  for (int i = 0; i < 200; ++i) before += std::to_string(i % 10) + "\n";
  for (int i = 0; i < 200; ++i) after += std::to_string((i * 7) % 10) + "\n";
  const Lines a(before), b(after);
  const LineChanges capped = compareLines(a, b, WorkCap{0, 0});
  EXPECT_TRUE(capped.capped);
  const std::size_t cappedPairs = keptPairs(a, b, capped);
  const LineChanges full = compareLines(a, b);
  EXPECT_FALSE(full.capped);
  EXPECT_EQ(keptPairs(a, b, full), commonLength(linesOf(before), linesOf(after)));
  EXPECT_LT(cappedPairs, commonLength(linesOf(before), linesOf(after)));
}

TEST(CompareLines, WorkStaysWithinTheCapOnRepetitiveText) {
  // Two texts of the same two lines in different rhythms: every diagonal
  // is a long run of matches, the worst case of the search. With the
  // default cap it ends, capped or not, and what it keeps still pairs up.
  std::string before, after;
  for (int i = 0; i < 40000; ++i) before += i % 2 == 0 ? "a\n" : "b\n";
  for (int i = 0; i < 40000; ++i) after += i % 3 == 0 ? "a\n" : "b\n";
  const Lines a(before), b(after);
  const LineChanges changes = compareLines(a, b);
  // The checks inside keptPairs are the test, so its count is dropped. A reference table for it
  // would need about 1.6 billion cells.
  keptPairs(a, b, changes);
}

}  // namespace
}  // namespace korvane::diff
