/*
 * Builds error texts, and joins and cuts paths purely as text, so neither ".." nor links are
 * resolved.
 */
#include "cli/os/file.h"

namespace korvane {

Error osError(std::string_view op, std::string_view path, int err) {
  return Error{std::string(op) + " " + std::string(path) + ": " + osReason(err), std::nullopt};
}

Error linkRefused(std::string_view op, std::string_view path) {
  constexpr std::string_view kSymbolicLink = "is a symbolic link";
  return Error{std::string(op) + " " + std::string(path) + ": " + std::string(kSymbolicLink), std::nullopt};
}

Result<std::string> readFileCapped(const std::string& path, std::size_t limit) {
  std::string data;
  TRY(readFileCapped(path, limit, data));
  return data;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty `dir` gets no separator: the result is the bare name, not a path from the root.
  if (!out.empty() && !isPathSeparator(out.back())) out += pathSeparator();
  out += name;
  return out;
}

std::string parentDirectory(std::string_view path) {
  std::string out(path);
  toParentDirectory(out);
  return out;
}

void toParentDirectory(std::string& path) {
  std::size_t slash = path.size();
  while (slash > 0 && !isPathSeparator(path[slash - 1])) --slash;
  if (slash == 0) {
    path.assign(1, '.');  // not = ".", which g++ 12 at -O3 warns of as an overlap
  } else {
    // The separator goes with the name, except at the root: "a/b" (slash 2) becomes "a", "/a"
    // (slash 1) stays "/". A trailing separator counts as an empty name, so "a/b/" becomes "a/b".
    path.resize(slash == 1 ? 1 : slash - 1);
  }
}

}  // namespace korvane
