// Files a package holds that its author most likely never meant to
// publish: what a TeX build leaves beside the sources, and what macOS adds
// to a ZIP it makes. pack and status name them; nothing refuses them, as a
// work may mean to carry any of them.
#pragma once

#include <string_view>
#include <vector>

#include "cli/snapshot/package.h"

namespace korvane {

// The paths among `files`, in their order, that a TeX build makes: a name
// ending in .aux, .log, .synctex.gz, .fls, .fdb_latexmk, .out, .toc, .blg
// or .xdv, and a PDF named after a .tex file beside it (main.pdf beside
// main.tex). Not .bbl, which journals ask for, nor a PDF with no source of
// its name, such as a figure. Names are compared byte for byte, as the
// ignore files' patterns are.
std::vector<std::string_view> texBuildOutput(const std::vector<PackedFile>& files);

// The paths among `files`, in their order, that macOS adds to a ZIP: all
// below a root folder __MACOSX (the files' other halves, "._main.tex") and
// every .DS_Store (the Finder's view of a folder).
std::vector<std::string_view> macOSExtras(const std::vector<PackedFile>& files);

}  // namespace korvane
