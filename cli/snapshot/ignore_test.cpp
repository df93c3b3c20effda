#include "cli/snapshot/ignore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "cli/snapshot/ignore_reference.h"

namespace korvane {
namespace {

struct Case {
  std::string_view patterns;
  std::string_view path;
  bool directory;
  bool ignored;
};

// Each pattern file against a path, judged as the walk judges it: the
// directories on the way first.
TEST(IgnoreRules, Table) {
  const Case cases[] = {
      // A name alone matches at any depth, files and directories.
      {"main.pdf", "main.pdf", false, true},
      {"main.pdf", "ch1/main.pdf", false, true},
      {"main.pdf", "main.pdf.txt", false, false},
      {"*.aux", "ch1/deep/x.aux", false, true},
      {"*.aux", "x.aux.tex", false, false},
      // `*` and `?` stay within one name.
      {"ch*", "ch1/main.tex", false, true},
      {"ch*/main.tex", "ch1/sub/main.tex", false, false},
      {"a?c", "abc", false, true},
      {"a?c", "abbc", false, false},
      // A slash before the end anchors to the root: /build is not sub/build.
      {"/build", "build", true, true},
      {"/build", "sub/build", true, false},
      {"build", "sub/build", true, true},
      {"doc/out", "doc/out", false, true},
      {"doc/out", "x/doc/out", false, false},
      // `**` across names.
      {"**/cache", "a/b/cache", true, true},
      {"**/cache", "cache", true, true},
      {"a/**/z", "a/z", false, true},
      {"a/**/z", "a/b/c/z", false, true},
      {"a/**/z", "b/a/z", false, false},
      {"a/**/m/**/z", "a/x/m/y/z", false, true},
      {"a/**/m/**/z", "a/m/z", false, true},
      {"a/**/m/**/z", "a/x/z", false, false},
      {"**/m/**/*.tex", "p/m/q/r.tex", false, true},
      {"**/m/**/*.tex", "p/q/r.tex", false, false},
      // A trailing "/**" takes what is inside, not the directory itself.
      {"out/**", "out", true, false},
      {"out/**", "out/x/y.pdf", false, true},
      {"out/**\n!out/keep.tex", "out/keep.tex", false, false},
      // A trailing slash matches directories only.
      {"_minted-main/", "_minted-main", true, true},
      {"_minted-main/", "_minted-main/odd:name", false, true},
      {"_minted-main/", "_minted-main", false, false},
      // `!` takes a name back in; the last pattern that matches decides.
      {"*.pdf\n!figure.pdf", "figure.pdf", false, false},
      {"*.pdf\n!figure.pdf", "main.pdf", false, true},
      {"!figure.pdf\n*.pdf", "figure.pdf", false, true},
      // A re-include under an ignored directory does nothing: the walk never
      // goes in.
      {"build/\n!build/keep.tex", "build/keep.tex", false, true},
      {"build\n!keep.tex", "build/keep.tex", false, true},
      // Unless the directory itself stays: "build/*" leaves out what is in it.
      {"build/*\n!build/keep.tex", "build/keep.tex", false, false},
      {"build/*\n!build/keep.tex", "build/other.tex", false, true},
      // Bracket expressions: sets, ranges, negation, a leading ']'.
      {"v[0-9].tex", "v7.tex", false, true},
      {"v[0-9].tex", "vx.tex", false, false},
      {"v[!0-9].tex", "vx.tex", false, true},
      {"v[^0-9].tex", "v7.tex", false, false},
      {"[]x]", "]", false, true},
      // Comments, blank lines, escapes, trailing spaces, CR line ends.
      {"# main.pdf\n\n   \n", "# main.pdf", false, false},
      {"\\#notes", "#notes", false, true},
      {"\\!bang", "!bang", false, true},
      {"main.log   ", "main.log", false, true},
      {"space\\ ", "space ", false, true},
      {"main.log\r\n", "main.log", false, true},
      {"\\*", "x", false, false},
      {"\\*", "*", false, true},
      // Bytes compare exactly: no folding of case.
      {"Main.pdf", "main.pdf", false, false},
      // UTF-8 text; a byte order mark before the first pattern is no part
      // of it, one anywhere else is.
      {"\xC3\xA9tude/", "\xC3\xA9tude", true, true},
      {"\xEF\xBB\xBFmain.pdf", "main.pdf", false, true},
      {"\xEF\xBB\xBF\xEF\xBB\xBFmain.pdf", "main.pdf", false, false},
      // Fixed names between two `**`, with fixed names before and after.
      {"x/**/a/**/z", "x/a/z", false, true},
      {"x/**/a/**/z", "x/p/a/q/r/z", false, true},
      {"x/**/a/**/z", "x/z/a/z/z", false, true},
      {"x/**/a/**/z", "y/a/z", false, false},
      {"x/**/a/**/z", "x/a/q", false, false},
      {"x/**/a/**/z", "x/z", false, false},
      {"**/a/b/**/c", "p/a/b/c", false, true},
      {"**/a/b/**/c", "a/p/b/c", false, false},
      {"**/a/**/a/**/z", "a/z", false, false},
      {"**/a/**/a/**/z", "a/a/z", false, true},
      {"**/ch[0-9]/**/*.aux", "book/ch3/sec/x.aux", false, true},
      {"**/ch[0-9]/**/*.aux", "book/chx/sec/x.aux", false, false},
      {"**/a/**/b/**", "a/b", true, false},
      {"**/a/**/b/**", "q/a/r/b/s", false, true},
      {"**/a/**/b/", "a/b", false, false},
      {"**/a/**/b/", "a/b", true, true},
      {"**/a/**/b\n!**/a/**/b", "a/q/b", false, false},
      {"**/a/**/b\n!**/a/**/b/", "a/q/b", false, true},
      // A run of `**` is one `**`.
      {"a/**/**/b", "a/b", false, true},
      {"**/**/**/x", "p/q/x", false, true},
      {"**/a/**/**/b/**/**/c", "a/b/c", false, true},
      // Many stars in one name.
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", false, true},
      // A piece between stars is found where it first occurs, after a
      // false start that shares its beginning; its wildcards take one byte.
      {"*aab*", "xaaab", false, true},
      {"*abac*x", "ababacx", false, true},
      {"*abac*x", "ababacx.", false, false},
      {"a*?b*c", "abc", false, false},
      {"a*?b*c", "axbc", false, true},
      {"*a?*?b*", "abxb", false, true},
      {"*a?*?b*", "abb", false, false},
      {"*abcdefghij*", "xabcdefghijx", false, true},
      {"*abcdefghij*", "xabcdefghix", false, false},
      {"/abcdefghij?/*", "abcdefghijk/x", false, true},
      {"*[ab]?[ab]*z", "ccaxbz", false, true},
      {"*[ab]?[ab]*z", "ccaxcz", false, false},
      {"*?a?a?a?a?a?a?a?a*b", "cbababababababababab", false, true},
      {"*?a?a?a?a?a?a?a?a*b", "cbababababababacb", false, false},
      // Patterns of a fixed name or end beside others: the last that
      // matches decides, whichever kind.
      {"*.aux\n!x?aux", "x.aux", false, false},
      {"!x?aux\n*.aux", "x.aux", false, true},
      {"x.aux\n!*.aux\nx.aux/", "x.aux", false, false},
      {"x.aux\n!*.aux\nx.aux/", "x.aux", true, true},
      {"*\n!*.tex", "main.tex", false, false},
      {"*\n!*.tex", "d/main.tex", false, true},
      // Named classes, in their ASCII meaning, alone or among other bytes.
      {"[[:digit:]]", "1", false, true},
      {"[[:digit:]]", "x/2", false, true},
      {"[[:digit:]]", "a", false, false},
      {"f[[:alpha:]]", "fZ", false, true},
      {"f[[:alpha:]]", "f1", false, false},
      {"[[:digit:][:upper:]]", "A", false, true},
      {"[[:digit:][:upper:]]", "a", false, false},
      {"[![:digit:]]", "a", false, true},
      {"[![:digit:]]", "1", false, false},
      {"[[:digit:]-z]", "-", false, true},
      {"[[:digit:]-z]", "y", false, false},
      {"x[[:punct:]]", "x.", false, true},
      {"x[[:space:][:cntrl:]]", "x\t", false, true},
      {"x[[:xdigit:]]", "xg", false, false},
      // A `[:` with no `:]` before the next `]` is a byte like another.
      {"x[[:a]", "x:", false, true},
      {"x[[:a]", "xb", false, false},
      // A range that runs backwards takes its first byte alone.
      {"[z-a]", "z", false, true},
      {"[z-a]", "m", false, false},
      {"[z-ab]", "b", false, true},
      {"[z-a-c]", "-", false, true},
      {"[z-a-c]", "b", false, false},
      // A slash in brackets anchors the pattern and takes no byte; an
      // escaped slash separates names.
      {"[a/b]", "b", false, true},
      {"[a/b]", "x/a", false, false},
      {"x[!/]y", "xay", false, true},
      {"x[!/]y", "d/xay", false, false},
      {"a[/]b", "ab", false, false},
      {"a\\/b", "a/b", false, true},
      {"a\\/b", "x/a/b", false, false},
      {"a\\/b/", "a/b/c", false, true},
      // Stars alone between slashes, two or more, are `**`; a run glued
      // to other bytes is one `*` and stays within the name.
      {"***/b", "x/y/b", false, true},
      {"a/***/b", "a/b", false, true},
      {"x**/b", "xy/b", false, true},
      {"x**/b", "x/y/b", false, false},
      {"a/**x/b", "a/y/x/b", false, false},
  };
  for (const Case& c : cases) {
    auto rules = IgnoreRules::parse(c.patterns, ".korvaneignore");
    ASSERT_TRUE(rules) << c.patterns << ": " << rules.error().message;
    EXPECT_EQ(rules->ignoresPath(c.path, c.directory), c.ignored) << "patterns: " << c.patterns << " path: " << c.path;
  }
}

// Fixed names between two `**` over a deep tree: judging every directory
// on the way down costs each one its own name, not the path above it again.
TEST(IgnoreRules, NamesBetweenTwoStarStarOverADeepChain) {
  std::string patterns = "**/";
  for (int i = 0; i < 2000; ++i) patterns += "a/";
  patterns += "b/**";
  auto rules = IgnoreRules::parse(patterns, ".korvaneignore");
  ASSERT_TRUE(rules) << rules.error().message;
  struct {
    int names;  // of "a", then `last`
    std::string_view last;
    bool directory;
    bool ignored;
  } const cases[] = {
      {3999, "a", true, false},   {3999, "a", false, false}, {1999, "b/x", false, false},
      {2000, "b/x", false, true}, {3000, "b", true, false},  {3998, "b/x", false, true},
  };
  for (const auto& c : cases) {
    std::string path;
    for (int i = 0; i < c.names; ++i) path += "a/";
    path += c.last;
    EXPECT_EQ(rules->ignoresPath(path, c.directory), c.ignored) << c.names << " then " << c.last;
    EXPECT_EQ(rules->ignores(path, c.directory), c.ignored) << c.names << " then " << c.last;
  }
}

// A walk with a trail, going into and back out of directories, judges
// each entry as the rules judge its path alone: a row left behind would
// take "b/c.tex" for one below "a".
TEST(IgnoreRules, TrailFollowsTheWalk) {
  auto rules = IgnoreRules::parse("**/a/**/c.tex\n**/k/**/k/\n", ".korvaneignore");
  ASSERT_TRUE(rules) << rules.error().message;
  struct Entry {
    std::string_view path;
    bool directory;
    bool ignored;
  };
  // The walk's order, without what is below a directory left out.
  const Entry walk[] = {
      {"a", true, false},          {"a/b", true, false},      {"a/b/c.tex", false, true}, {"a/b/k", true, false},
      {"a/b/k/k", true, true},     {"a/z.tex", false, false}, {"b", true, false},         {"b/c.tex", false, false},
      {"c.tex", false, false},     {"k", true, false},        {"k/p", true, false},       {"k/p/k", true, true},
      {"k/p/k.tex", false, false}, {"k/q", false, false},
  };
  IgnoreRules::Trail trail = rules->trail();
  std::vector<std::string> entered;
  for (const Entry& e : walk) {
    while (!entered.empty() && !e.path.starts_with(entered.back() + "/")) {
      trail.leave();
      entered.pop_back();
    }
    const IgnoreRules::Verdict verdict = rules->judge(trail, e.path);
    EXPECT_EQ(e.directory ? verdict.asDirectory : verdict.asFile, e.ignored) << e.path;
    EXPECT_EQ(rules->ignores(e.path, e.directory), e.ignored) << e.path;
    if (e.directory && !e.ignored) {
      trail.enter();
      entered.emplace_back(e.path);
    }
  }
}

// A pattern that cannot be read, or a file that is not UTF-8 text, names
// the file and the line: the line of the first bad byte.
TEST(IgnoreRules, ErrorsNameFileAndLine) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ok\n*.[ch", "dir/.korvaneignore:2: '[' without its ']'"},
      {"# c\n\nx\\", "dir/.korvaneignore:3: a backslash ends the pattern"},
      {"!", "dir/.korvaneignore:1: '!' with no pattern after it"},
      {"/", "dir/.korvaneignore:1: a pattern of slashes alone names nothing"},
      {"a//b", "dir/.korvaneignore:1: two slashes in a row"},
      {"x[[:foo:]]", "dir/.korvaneignore:1: '[:foo:]' is not a class of bytes, so the pattern matches nothing"},
      {"[[::]]", "dir/.korvaneignore:1: '[::]' is not a class of bytes, so the pattern matches nothing"},
      {"[[:digit:]", "dir/.korvaneignore:1: '[' without its ']'"},
      {"a[/", "dir/.korvaneignore:1: '[' without its ']'"},
      {"\\/a", "dir/.korvaneignore:1: a pattern that begins or ends with '\\/' matches nothing"},
      {"/\\/a", "dir/.korvaneignore:1: a pattern that begins or ends with '\\/' matches nothing"},
      {"a\\/", "dir/.korvaneignore:1: a pattern that begins or ends with '\\/' matches nothing"},
      {"a\\//b", "dir/.korvaneignore:1: two slashes in a row"},
      // Saved as UTF-16, either way round, with its byte order mark.
      {"\xFF\xFE*\0.\0l\0o\0g\0\n\0"sv, "dir/.korvaneignore:1: not UTF-8 text"},
      {"\xFE\xFF\0*\0.\0l\0o\0g\0\n"sv, "dir/.korvaneignore:1: not UTF-8 text"},
      {"*.log\n\n*.a\0ux\n"sv, "dir/.korvaneignore:3: not UTF-8 text"},
      // Latin-1, in a comment too; a character cut short; an overlong form;
      // a surrogate; a byte order mark cut short.
      {"*.pdf\nr\xE9sum\xE9.tex\n", "dir/.korvaneignore:2: not UTF-8 text"},
      {"# r\xE9sum\xE9\n", "dir/.korvaneignore:1: not UTF-8 text"},
      {"a\nb\nc\xE2\x82", "dir/.korvaneignore:3: not UTF-8 text"},
      {"\xC0\xAF", "dir/.korvaneignore:1: not UTF-8 text"},
      {"x\n\xED\xA0\x80", "dir/.korvaneignore:2: not UTF-8 text"},
      {"\xEF\xBB*.log", "dir/.korvaneignore:1: not UTF-8 text"},
      // Before a pattern that cannot be read on a later line.
      {"\xFF\n[", "dir/.korvaneignore:1: not UTF-8 text"},
  };
  for (const auto& [text, message] : cases) {
    auto rules = IgnoreRules::parse(text, "dir/.korvaneignore");
    ASSERT_FALSE(rules) << text;
    EXPECT_EQ(rules.error().message, message);
  }
}

// The verdict on `path` as the walk reaches it, from the root down.
IgnoreRules::Verdict walkedVerdict(const IgnoreRules& rules, std::string_view path) {
  IgnoreRules::Trail trail = rules.trail();
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    rules.judge(trail, path.substr(0, slash));
    trail.enter();
  }
  return rules.judge(trail, path);
}

// Rules read from two files, the user's first: a verdict that leaves a
// name out tells which pattern did, where it was written; the second
// file's patterns decide over the first's, a `!` among them.
TEST(IgnoreRules, PatternsOfTwoFilesAndWhereTheyWereWritten) {
  auto rules = IgnoreRules::parse("*.log\nbuild/\n*.pdf\n", "/home/u/.config/korvane/ignore");
  ASSERT_TRUE(rules) << rules.error().message;
  ASSERT_TRUE(rules->add("# ours\n!keep.log\n/build/   \n\\#out\r\nfigure*\n!figure.pdf\n", "p/.korvaneignore"));
  // A file that cannot be read adds nothing, however far it got.
  ASSERT_FALSE(rules->add("*.tex\n[", "other"));

  struct {
    std::string_view path;
    bool directory;
    std::string_view file;  // empty when the name stays
    std::size_t line;
    std::string_view text;
  } const cases[] = {
      {"main.log", false, "/home/u/.config/korvane/ignore", 1, "*.log"},
      {"keep.log", false, "", 0, ""},
      {"build", true, "p/.korvaneignore", 3, "/build/"},
      {"sub/build", true, "/home/u/.config/korvane/ignore", 2, "build/"},
      {"build", false, "", 0, ""},
      {"#out", false, "p/.korvaneignore", 4, "\\#out"},
      {"main.pdf", false, "/home/u/.config/korvane/ignore", 3, "*.pdf"},
      {"figure.pdf", false, "", 0, ""},
      {"figure.png", false, "p/.korvaneignore", 5, "figure*"},
      {"main.tex", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const IgnoreRules::Verdict verdict = walkedVerdict(*rules, c.path);
    const bool ignored = c.directory ? verdict.asDirectory : verdict.asFile;
    ASSERT_EQ(ignored, !c.file.empty());
    if (!ignored) continue;
    const IgnoreRules::Origin origin = rules->origin(c.directory ? verdict.directoryPattern : verdict.filePattern);
    EXPECT_EQ(origin.file, c.file);
    EXPECT_EQ(origin.line, c.line);
    EXPECT_EQ(origin.text, c.text);
  }
}

// Random pattern files over a few bytes, and a random tree walked with a
// trail: every entry gets the verdict, and the deciding line, of the plain
// reading that tries each line on the path alone.
TEST(IgnoreRules, AgreesWithThePlainReadingOnRandomFiles) {
  std::mt19937 random(34);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto chance = [&](std::size_t percent) { return pick(100) < percent; };
  const std::string_view tokens[] = {"a",     "b", ".", "*",           "?",     "[ab]",         "[!a]",
                                     "\\*",   "a", "b", "[[:alpha:]]", "[b-a]", "[![:punct:]]", "[a/b]",
                                     "a\\/b", "**"};
  auto literal = [&](std::size_t fewest, std::size_t more) {
    std::string text;
    for (std::size_t n = fewest + pick(more + 1); n > 0; --n) text += "aab."[pick(4)];
    return text;
  };
  auto segment = [&] {
    if (chance(10)) return std::string(chance(80) ? "**" : "***");
    if (chance(25)) return (chance(50) ? "*" : "") + literal(1, 2);  // a fixed name or a fixed end
    if (chance(15))
      return "*" + literal(1, 3) + "*" + (chance(50) ? literal(1, 2) + "*" : "") + (chance(50) ? literal(1, 1) : "");
    std::string text;
    if (chance(10)) {  // a long piece of wildcards between two stars, some longer than 64
      text = "*";
      for (std::size_t n = chance(50) ? 16 + pick(4) : 60 + pick(12); n > 0; --n) {
        text += chance(3) ? "a" : chance(50) ? "?" : "[ab]";
      }
      return text + "*b";
    }
    for (std::size_t n = 1 + pick(5); n > 0; --n) text += tokens[pick(std::size(tokens))];
    return text;
  };
  auto name = [&] {
    std::string text;
    if (chance(85)) {
      for (std::size_t n = 1 + pick(5); n > 0; --n) text += "ab.*"[pick(chance(5) ? 4 : 3)];
      return text;
    }
    for (std::size_t n = chance(50) ? 16 + pick(24) : 60 + pick(30); n > 0; --n) text += "ab"[pick(2)];
    return text;
  };

  for (int round = 0; round < 300; ++round) {
    std::string file;
    for (std::size_t n = 1 + pick(8); n > 0; --n) {
      std::string line = chance(25) ? "!" : "";
      if (chance(15)) line += "/";
      line += segment();
      for (std::size_t more = pick(3) == 0 ? 1 + pick(2) : 0; more > 0; --more) line += "/" + segment();
      if (chance(20)) line += "/";
      file += line + "\n";
    }
    auto rules = IgnoreRules::parse(file, ".korvaneignore");
    ASSERT_TRUE(rules) << file << rules.error().message;
    const std::vector<ignore_reference::Line> lines = ignore_reference::readLines(file);

    // A tree of paths with every directory on their way, the walk's order:
    // a directory, then what is in it.
    std::set<std::string> directories;
    std::set<std::string> paths;
    for (int n = 0; n < 30; ++n) {
      std::string path = name();
      for (std::size_t depth = pick(4); depth > 0; --depth) {
        directories.insert(path);
        // Appended in two steps: g++ 12 at -O3 takes "/" + name() for an
        // overlapping copy.
        path += '/';
        path += name();
      }
      paths.insert(path);
    }
    paths.insert(directories.begin(), directories.end());
    std::vector<std::string> walk(paths.begin(), paths.end());
    auto key = [](char c) { return c == '/' ? '\0' : c; };
    std::sort(walk.begin(), walk.end(), [&](const std::string& a, const std::string& b) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [&](char x, char y) { return key(x) < key(y); });
    });

    IgnoreRules::Trail trail = rules->trail();
    std::vector<std::string> entered;
    for (const std::string& path : walk) {
      SCOPED_TRACE("patterns:\n" + file + "path: " + path);
      while (!entered.empty() && !path.starts_with(entered.back() + "/")) {
        trail.leave();
        entered.pop_back();
      }
      const IgnoreRules::Verdict verdict = rules->judge(trail, path);
      const ignore_reference::Line* asFile = ignore_reference::decides(lines, path, false);
      const ignore_reference::Line* asDirectory = ignore_reference::decides(lines, path, true);
      ASSERT_EQ(verdict.filePattern == IgnoreRules::kNoPattern ? 0 : rules->origin(verdict.filePattern).line,
                asFile == nullptr ? 0 : asFile->number);
      ASSERT_EQ(verdict.directoryPattern == IgnoreRules::kNoPattern ? 0 : rules->origin(verdict.directoryPattern).line,
                asDirectory == nullptr ? 0 : asDirectory->number);
      ASSERT_EQ(verdict.asFile, ignore_reference::ignores(lines, path, false));
      ASSERT_EQ(verdict.asDirectory, ignore_reference::ignores(lines, path, true));
      const bool isDirectory = directories.contains(path);
      ASSERT_EQ(rules->ignoresPath(path, isDirectory), ignore_reference::ignoresPath(lines, path, isDirectory));
      if (isDirectory) {
        trail.enter();
        entered.push_back(path);
      }
    }
  }
}

}  // namespace
}  // namespace korvane
