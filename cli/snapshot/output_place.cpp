#include "cli/snapshot/output_place.h"

#include <filesystem>
#include <string_view>

#include "cli/os/file.h"

namespace korvane {

namespace {

// `path` without runs of separators or one at the end: the place the user
// named, in the form that mkdir and the parent look-up take as that place
// ("out/" would otherwise make "out" as its own parent first). Windows'
// "\\server" and "\\?\" keep the two separators they begin with.
std::string withoutExtraSeparators(std::string_view path) {
  bool windows = isPathSeparator('\\');
  std::size_t lead = windows && path.size() > 2 && isPathSeparator(path[0]) && isPathSeparator(path[1]) ? 2 : 0;
  std::string out(path.substr(0, lead));
  for (char c : path.substr(lead)) {
    if (!isPathSeparator(c) || out.size() <= lead || !isPathSeparator(out.back())) out += c;
  }
  while (out.size() > lead + 1 && isPathSeparator(out.back())) out.pop_back();
  return out;
}

// Where the last part of `path` begins: after its last separator, or on
// Windows after a drive's colon ("C:notes" is notes in drive C's current
// folder).
std::size_t lastPartAt(std::string_view path) {
  std::size_t at = path.size();
  while (at > 0 && !isPathSeparator(path[at - 1])) --at;
  if (at == 0 && isPathSeparator('\\') && path.size() > 2 && path[1] == ':') at = 2;
  return at;
}

// The folder that holds `path`, in a form that opens it: "C:\\" keeps its
// separator, which makes it the drive's root.
std::string holderToOpen(std::string_view path) {
  std::string holder(path.substr(0, lastPartAt(path)));
  if (holder.empty()) return ".";
  if (holder.size() > 1 && isPathSeparator(holder.back()) && holder[holder.size() - 2] != ':') holder.pop_back();
  return holder;
}

}  // namespace

Result<OutputPlace> freeOutputPlace(const std::string& named) {
  OutputPlace place;
  place.path = withoutExtraSeparators(named);
  if (TRY(exists(place.path))) return fail(std::string(kOutputExists) + named);
  place.holder = holderToOpen(place.path);
  place.name = place.path.substr(lastPartAt(place.path));
  return place;
}

Result<Directory> openOutputHolder(const OutputPlace& place) {
  if (place.holder != "." && place.holder != "/") TRY(makeDirectories(place.holder, 0700));
  return Directory::openNamed(place.holder);
}

std::string absolutePath(const std::string& path) {
  // Windows' "\\?\" and "\\server\share" paths are whole already, and the
  // library's lexical rules take "\\?\" for a relative path.
  if (isPathSeparator('\\') && path.size() > 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) return path;
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return {};
    p = cwd / p;
  }
  std::string out = p.lexically_normal().string();
  if (out.size() > 1 && isPathSeparator(out.back())) out.pop_back();
  return out;
}

}  // namespace korvane
