/*
 * Checks which paths texBuildOutput and macOSExtras pick out of a list of packed files. Plain
 * strings become PackedFile records, the function under test reads those, and the views it returns
 * are copied back into strings. Each comparison covers order as well as content.
 */
#include "cli/snapshot/stray_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// The tests turn on paths alone, so each file gets size 0 and an empty digest.
std::vector<PackedFile> filesOf(const std::vector<std::string>& paths) {
  std::vector<PackedFile> files;
  for (const std::string& p : paths) files.push_back({p, 0, {}});
  return files;
}

std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

TEST(StrayFiles, TexBuildOutput) {
  struct Case {
    const char* label;
    std::vector<std::string> paths;
    std::vector<std::string> built;  // in the package's order
  };
  const Case cases[] = {
      {"each ending a build leaves",
       {"main.aux", "main.blg", "main.fdb_latexmk", "main.fls", "main.log", "main.out", "main.synctex.gz", "main.tex",
        "main.toc", "main.xdv"},
       {"main.aux", "main.blg", "main.fdb_latexmk", "main.fls", "main.log", "main.out", "main.synctex.gz", "main.toc",
        "main.xdv"}},
      {"the bibliography as made stays", {"main.tex", "main.bbl", "refs.bib"}, {}},
      // The PDF comes first in the package's order, its source after it.
      {"a PDF named after a source beside it", {"main.pdf", "main.tex"}, {"main.pdf"}},
      {"in a folder too", {"ch/one.pdf", "ch/one.tex", "main.tex"}, {"ch/one.pdf"}},
      {"a source elsewhere, or of another case, makes no PDF",
       {"ch/one.tex", "one.pdf", "ch/One.pdf", "main.tex", "figure.pdf"},
       {}},
      {"a name that only ends like one",
       {"aux", "log/notes.tex", "data.log.csv", "main.tex.pdf", "main.tex", "x.gz", "a.synctex"},
       {}},
      {"an ending alone is no name", {".aux", "ch/.log", ".pdf", ".tex"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Holds the paths that the returned views refer to until strings() has copied them.
    std::vector<PackedFile> files = filesOf(c.paths);
    EXPECT_EQ(strings(texBuildOutput(files)), c.built);
  }
}

TEST(StrayFiles, MacOSExtras) {
  // The near misses set the bounds: __MACOSX must be the whole first folder, so x__MACOSX/ and
  // paper/__MACOSX/ do not count, nor does a plain file of that name. Likewise a.DS_Store is not
  // .DS_Store.
  std::vector<PackedFile> files =
      filesOf({"paper/main.tex", "__MACOSX/paper/._main.tex", "paper/.DS_Store", ".DS_Store", "x__MACOSX/a.tex",
               "paper/__MACOSX/a.tex", "a.DS_Store", "__MACOSX"});
  EXPECT_EQ(strings(macOSExtras(files)),
            (std::vector<std::string>{"__MACOSX/paper/._main.tex", "paper/.DS_Store", ".DS_Store"}));
}

}  // namespace
}  // namespace korvane
