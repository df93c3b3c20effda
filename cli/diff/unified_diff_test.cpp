/*
 * Checks patches in two ways: against literal expected text, and by applying them to the old text
 * and comparing the result with the new. patchOf returns just the patch, dropping the flag that
 * tells of a cap. expectRoundTrip feeds that patch to applyHunks, so it accepts any correct choice
 * of hunks, least or not. That lets the same cases run again with little or no work allowed, where
 * the hunks grow but must still give the new text.
 */
#include "cli/diff/unified_diff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cli/diff/hunk_apply.h"

namespace korvane::diff {
namespace {

std::string patchOf(std::string_view path, std::optional<std::string_view> before,
                    std::optional<std::string_view> after, WorkCap cap = {}) {
  std::string patch;
  appendFilePatch(patch, path, before, after, cap);
  return patch;
}

// Both ends are included, one number to a line, so a line's number is also its text and hunk
// headers can be read off directly.
std::string numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
  return text;
}

TEST(GitPath, QuotesAsGitDoes) {
  EXPECT_EQ(gitPath("a/", "chapters/one.tex"), "a/chapters/one.tex");
  // A blank alone calls for no quotes here; the "---" and "+++" lines mark it with a trailing tab
  // instead.
  EXPECT_EQ(gitPath("b/", "my notes.tex"), "b/my notes.tex");
  // The prefix goes inside the quotes, and each byte past ASCII is escaped by itself: 0xC3 is 3,
  // 0, 3 in octal and 0xA9 is 2, 5, 1.
  EXPECT_EQ(gitPath("a/", "th\xC3\xA9or\xC3\xA8me.tex"), "\"a/th\\303\\251or\\303\\250me.tex\"");
  EXPECT_EQ(gitPath("a/", "t\tn\nq\"b\\"), "\"a/t\\tn\\nq\\\"b\\\\\"");
  EXPECT_EQ(gitPath("a/", "x\x7F\x01\a\b\v\f\r"), "\"a/x\\177\\001\\a\\b\\v\\f\\r\"");
}

TEST(IsText, IsUtf8WithoutNul) {
  EXPECT_TRUE(isText(""));
  // Control characters other than NUL count as text. The first eight bytes, up to the tab, pass as
  // one word, and the six left are looked at one by one.
  EXPECT_TRUE(isText("plain\r\n\t\x01 text"));
  EXPECT_TRUE(isText("th\xC3\xA9or\xC3\xA8me \xF0\x9D\x94\xBD"));
  // The length is given because a view made from the bare literal would end at the NUL.
  EXPECT_FALSE(isText(std::string_view("a\0b", 3)));
  EXPECT_FALSE(isText("caf\xE9"));       // Latin-1
  EXPECT_FALSE(isText("\xC0\x80"));      // an overlong NUL
  EXPECT_FALSE(isText("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(isText("\xC3"));          // cut short
}

TEST(FilePatch, IsGitsForm) {
  struct Case {
    const char* path;
    std::optional<std::string_view> before, after;
    std::string patch;
  };
  const std::string twenty = numbered(1, 20);
  std::string nearby = twenty, apart = twenty;
  nearby.replace(nearby.find("\n5\n") + 1, 1, "five");
  nearby.replace(nearby.find("\n12\n") + 1, 2, "twelve");
  apart.replace(apart.find("\n5\n") + 1, 1, "five");
  apart.replace(apart.find("\n13\n") + 1, 2, "thirteen");
  const Case cases[] = {
      {"x.tex", "a\n", "b\n", "diff --git a/x.tex b/x.tex\n--- a/x.tex\n+++ b/x.tex\n@@ -1 +1 @@\n-a\n+b\n"},
      {"same.tex", "a\n", "a\n", ""},
      {"new.tex", std::nullopt, "q\nr\n",
       "diff --git a/new.tex b/new.tex\nnew file mode 100644\n--- /dev/null\n+++ b/new.tex\n@@ -0,0 +1,2 @@\n+q\n+r\n"},
      {"old.tex", "q\n", std::nullopt,
       "diff --git a/old.tex b/old.tex\ndeleted file mode 100644\n--- a/old.tex\n+++ /dev/null\n@@ -1 +0,0 @@\n-q\n"},
      {"e", std::nullopt, "", "diff --git a/e b/e\nnew file mode 100644\nindex 0000000..e69de29\n"},
      {"e", "", std::nullopt, "diff --git a/e b/e\ndeleted file mode 100644\nindex e69de29..0000000\n"},
      {"e", "", "x", "diff --git a/e b/e\n--- a/e\n+++ b/e\n@@ -0,0 +1 @@\n+x\n\\ No newline at end of file\n"},
      {"bin", std::string_view("a\0b", 3), std::string_view("a\0c", 3),
       "diff --git a/bin b/bin\nBinary files a/bin and b/bin differ\n"},
      {"bin", std::nullopt, "\xFF",
       "diff --git a/bin b/bin\nnew file mode 100644\nBinary files /dev/null and b/bin differ\n"},
      {"t", "x", "x\n", "diff --git a/t b/t\n--- a/t\n+++ b/t\n@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+x\n"},
      {"t", "k\nx", "k\ny",
       "diff --git a/t b/t\n--- a/t\n+++ b/t\n@@ -1,2 +1,2 @@\n k\n-x\n\\ No newline at end of file\n+y\n"
       "\\ No newline at end of file\n"},
      {"\xC3\xA9 x.tex", "x\n", "y\n",
       "diff --git \"a/\\303\\251 x.tex\" \"b/\\303\\251 x.tex\"\n--- \"a/\\303\\251 x.tex\"\t\n"
       "+++ \"b/\\303\\251 x.tex\"\t\n@@ -1 +1 @@\n-x\n+y\n"},
      {"my notes.tex", "x\n", "y\n",
       "diff --git a/my notes.tex b/my notes.tex\n--- a/my notes.tex\t\n+++ b/my notes.tex\t\n@@ -1 +1 @@\n-x\n+y\n"},
      // Changes six lines apart share a hunk; seven apart, they do not.
      {"n", twenty, nearby,
       "diff --git a/n b/n\n--- a/n\n+++ b/n\n@@ -2,14 +2,14 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n 9\n 10\n 11\n"
       "-12\n+twelve\n 13\n 14\n 15\n"},
      {"n", twenty, apart,
       "diff --git a/n b/n\n--- a/n\n+++ b/n\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"
       "@@ -10,7 +10,7 @@\n 10\n 11\n 12\n-13\n+thirteen\n 14\n 15\n 16\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(patchOf(c.path, c.before, c.after), c.patch) << c.path;
  }
}

// Every patch applied to the old text gives the new one, byte for byte.
void expectRoundTrip(std::string_view before, std::string_view after, WorkCap cap = {}) {
  const std::string patch = patchOf("f", before, after, cap);
  if (before == after) {
    EXPECT_EQ(patch, "");
    return;
  }
  // The header was made for the path "f", which plays no part in the comparison. An assertion that
  // fails here leaves this helper only, and the calling test goes on to its next case.
  const std::optional<std::string> applied = applyHunks(before, patch);
  ASSERT_TRUE(applied.has_value()) << patch;
  EXPECT_EQ(*applied, after) << patch;
}

TEST(FilePatch, AppliedGivesTheNewTextBack) {
  struct Case {
    std::string before, after;
  };
  const std::string many = numbered(1, 300);
  std::string edited = many;
  edited.replace(0, 2, "one\r\n");
  edited.insert(edited.find("\n150\n") + 1, "inserted\n");
  edited.erase(edited.find("\n200\n") + 1, 4);
  edited += "tail";
  const Case cases[] = {
      {"a\r\nb\r\n", "a\r\nB\r\n"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\nb", "a\nb\n"},
      {"a\nb\n", "a\nb"},
      {"a\nb", "a\nc"},
      {"", "a\n"},
      {"a\n", ""},
      {"", "\n"},
      {"\n", "\n\n"},
      {"only", "other"},
      {"x\ny\nz\n", "p\nq\nr\ns\n"},
      {many, edited},
      {edited, many},
      {many, numbered(301, 600)},
  };
  for (const Case& c : cases) {
    expectRoundTrip(c.before, c.after);
    // The same with no work at all: whole stretches, still exact.
    expectRoundTrip(c.before, c.after, WorkCap{0, 0});
  }
}

TEST(FilePatch, RandomEditsRoundTrip) {
  std::mt19937 random(11);
  for (int round = 0; round < 500; ++round) {
    std::string before;
    const std::size_t lines = random() % 60;
    // With just twelve different lines, repeats are common and the comparison often has several
    // ways to pair them.
    for (std::size_t i = 0; i < lines; ++i) before += "line " + std::to_string(random() % 12) + "\n";
    if (!before.empty() && random() % 3 == 0) before.pop_back();
    std::string after = before;
    // An edit may leave the text empty, and the loop must then stop, as the remainder by its size
    // would divide by zero.
    for (auto edit = random() % 6; edit > 0 && !after.empty(); --edit) {
      const std::size_t at = random() % after.size();
      // Edits land on any byte, so they split lines, or run into their neighbours when the
      // inserted text has no line end.
      after.insert(at, random() % 2 == 0 ? "\n" : "new " + std::to_string(random() % 5));
      // The text is not empty right after the insertion, so the position is in range, and erase
      // stops at the end when fewer bytes are left than asked for.
      if (random() % 2 == 0) after.erase(random() % after.size(), random() % 8);
    }
    expectRoundTrip(before, after);
    // A cap from 0 to 39 with no share per line can stop the search at different depths.
    expectRoundTrip(before, after, WorkCap{random() % 40, 0});
  }
}

TEST(FilePatch, TooManyLinesAreTakenWhole) {
  // One line over the limit, each a bare "\n". The "x" goes in front of one of them and adds no
  // line, so both sides count 1048577.
  std::string before(kMostComparedLines + 1, '\n');
  std::string after = before;
  after.insert(after.size() / 2, "x");
  std::string patch;
  // True although no lines were compared: passing the limit on lines is reported like hitting the
  // cap.
  EXPECT_TRUE(appendFilePatch(patch, "f", before, after));
  // A comparison would have given a small hunk around the one changed line; this header shows that
  // both texts were taken whole.
  EXPECT_NE(patch.find("@@ -1,1048577 +1,1048577 @@\n"), std::string::npos);
  const std::optional<std::string> applied = applyHunks(before, patch);
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(*applied, after);
}

}  // namespace
}  // namespace korvane::diff
