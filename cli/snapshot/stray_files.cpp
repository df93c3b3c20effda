/*
 * Picks out of a package's file list the paths that look like leftovers: files a TeX run produces,
 * and extras that macOS adds. Both functions judge by path alone, with letter case counting, and
 * return matches in the order of the list. The views returned refer to the paths in the list,
 * which must outlive them.
 */
#include "cli/snapshot/stray_files.h"

#include <algorithm>

namespace korvane {

namespace {

constexpr std::string_view kBuildEndings[] = {".aux", ".log", ".synctex.gz", ".fls", ".fdb_latexmk",
                                              ".out", ".toc", ".blg",        ".xdv"};
constexpr std::string_view kTex = ".tex";
constexpr std::string_view kPdf = ".pdf";
constexpr std::string_view kMacOSFolder = "__MACOSX/";
constexpr std::string_view kFinderFile = ".DS_Store";

std::string_view leafOf(std::string_view path) {
  // Without a slash rfind gives npos, and adding one wraps to 0, so the whole path is the name.
  return path.substr(path.rfind('/') + 1);
}

// Whether the name of `path` is something, however short, then `ending`.
bool endsIn(std::string_view path, std::string_view ending) {
  // The length test keeps out a bare ".log", also in "ch/.log".
  return leafOf(path).size() > ending.size() && path.ends_with(ending);
}

}  // namespace

std::vector<std::string_view> texBuildOutput(const std::vector<PackedFile>& files) {
  // The .tex files' paths without ".tex", sorted, for the PDFs made of them.
  std::vector<std::string_view> sources;
  for (const PackedFile& f : files) {
    if (endsIn(f.path, kTex)) sources.push_back(std::string_view(f.path).substr(0, f.path.size() - kTex.size()));
  }
  // binary_search below needs this order.
  std::sort(sources.begin(), sources.end());
  std::vector<std::string_view> built;
  for (const PackedFile& f : files) {
    const std::string_view path = f.path;
    // A PDF counts only beside its source: "ch/a.pdf" needs "ch/a.tex", as the folder is part of
    // the key.
    const bool made = std::any_of(std::begin(kBuildEndings), std::end(kBuildEndings),
                                  [&](std::string_view ending) { return endsIn(path, ending); }) ||
                      (endsIn(path, kPdf) &&
                       std::binary_search(sources.begin(), sources.end(), path.substr(0, path.size() - kPdf.size())));
    if (made) built.push_back(path);
  }
  return built;
}

std::vector<std::string_view> macOSExtras(const std::vector<PackedFile>& files) {
  std::vector<std::string_view> extras;
  for (const PackedFile& f : files) {
    // The folder counts only at the top of the package, the Finder file at any depth.
    if (f.path.starts_with(kMacOSFolder) || leafOf(f.path) == kFinderFile) extras.push_back(f.path);
  }
  return extras;
}

}  // namespace korvane
