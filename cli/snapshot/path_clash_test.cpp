/*
 * Checks that PathClashes reports a clash at the moment the later path is added, and that
 * packageClash words it as expected. One table drives the test: a fresh PathClashes takes the
 * paths of a case in order, each clash it returns is turned into a message, and the messages
 * gathered are compared with the list the case expects. The cases cover names equal but for letter
 * case and paths used both as a file and as a folder.
 */
#include "cli/snapshot/path_clash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// Joined to each expected clash just before the comparison, so the table holds only the part that
// varies.
constexpr const char* kRefused = "; the service refuses such a package";

// Each case adds its paths in order; every clash, as pack words it, where
// it is met: a path that clashes is still kept, and later paths are judged
// against every path before them.
TEST(PathClashes, EveryClashWhereItIsMet) {
  struct Case {
    const char* label;
    std::vector<std::string> paths;
    std::vector<std::string> clashes;  // each without kRefused
  };
  // Where several earlier paths match, the first is named: "A.TEX" is told against "a.tex", not
  // "A.tex", and a late file "A" against "a/b.tex", not "a/c.tex".
  const Case cases[] = {
      {"distinct names", {"main.tex", "a.tex", "a/b.tex", "ab/c.tex", "a.d/e.tex"}, {}},
      {"one folder for many files", {"ch/one.tex", "ch/two.tex", "ch/sub/three.tex"}, {}},
      {"folders that differ in case", {"Ch/one.tex", "ch/two.tex"}, {}},
      {"names that differ in case",
       {"main.tex", "Gaps.pdf", "gaps.pdf"},
       {"Package holds \"Gaps.pdf\" and \"gaps.pdf\", one name but for letter case"}},
      {"one name twice", {"a.tex", "a.tex"}, {"Package holds \"a.tex\" and \"a.tex\", one name but for letter case"}},
      {"three of one name",
       {"a.tex", "A.tex", "A.TEX"},
       {"Package holds \"a.tex\" and \"A.tex\", one name but for letter case",
        "Package holds \"a.tex\" and \"A.TEX\", one name but for letter case"}},
      {"twins below folders that differ in case",
       {"Ch/One.tex", "ch/one.TEX"},
       {"Package holds \"Ch/One.tex\" and \"ch/one.TEX\", one name but for letter case"}},
      {"non-ASCII names",
       {"TH\u00c9OR\u00c8ME.tex", "th\u00e9or\u00e8me.tex"},
       {"Package holds \"TH\u00c9OR\u00c8ME.tex\" and \"th\u00e9or\u00e8me.tex\", one name but for letter case"}},
      {"bytes that are not UTF-8 are one character",
       {"a\xff.tex", "a\xfe.tex"},
       {"Package holds \"a\\xff.tex\" and \"a\\xfe.tex\", one name but for letter case"}},
      {"a file, then a folder of its name",
       {"a", "a/b.tex", "a/c.tex"},
       {"Package holds \"a\" as a file and as the folder of \"a/b.tex\"",
        "Package holds \"a\" as a file and as the folder of \"a/c.tex\""}},
      {"a folder, then a file of its name",
       {"a/b.tex", "a/c.tex", "A"},
       {"Package holds \"A\" as a file and as the folder of \"a/b.tex\""}},
      {"a file deep in the way, case aside",
       {"x/Y/z", "x/y/z/w/v.tex"},
       {"Package holds \"x/Y/z\" as a file and as the folder of \"x/y/z/w/v.tex\""}},
      // A path that is both a twin and below a file is told as the twin.
      {"twins first",
       {"a", "A/b.tex", "a/B.tex"},
       {"Package holds \"a\" as a file and as the folder of \"A/b.tex\"",
        "Package holds \"A/b.tex\" and \"a/B.tex\", one name but for letter case"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PathClashes clashes;
    std::vector<std::string> told;
    for (const std::string& path : c.paths) {
      // The two members of a clash are positions in the order of the add calls. They index c.paths
      // directly only because every path is added, even after a clash.
      if (auto clash = clashes.add(path)) {
        told.push_back(packageClash(*clash, c.paths[clash->file], c.paths[clash->other]).message);
      }
    }
    std::vector<std::string> expected;
    for (const std::string& e : c.clashes) expected.push_back(e + kRefused);
    // Comparing whole lists also catches a missing, extra or misordered message.
    EXPECT_EQ(told, expected);
  }
}

}  // namespace
}  // namespace korvane
