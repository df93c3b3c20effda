#include "cli/snapshot/output_place.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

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

// How much of `path` names where it begins, never a folder to make: "/",
// and on Windows a drive ("C:", "C:\") or the two parts after "\\"
// ("\\server\share", "\\?\C:").
std::size_t rootLength(std::string_view path) {
  bool windows = isPathSeparator('\\');
  if (windows && path.size() > 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
    std::size_t at = 2;
    for (int part = 0; part < 2; ++part) {
      while (at < path.size() && isPathSeparator(path[at])) ++at;
      while (at < path.size() && !isPathSeparator(path[at])) ++at;
    }
    return at;
  }
  if (windows && path.size() >= 2 && path[1] == ':') return path.size() > 2 && isPathSeparator(path[2]) ? 3 : 2;
  return !path.empty() && isPathSeparator(path[0]) ? 1 : 0;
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
  // The deepest folder on the way that is there is opened as the user
  // named it, through the links they wrote. Below it each missing folder is
  // made through the handle of the one above and taken only as the folder
  // made: whoever may write where it is made could otherwise put a link in
  // its place between the making and the opening, and lead what follows
  // into a folder of their choosing.
  std::string there = place.holder;
  std::vector<std::string> missing;  // the deepest first
  std::optional<Directory> found;
  for (;;) {
    found = TRY(Directory::openNamedIfExists(there));
    if (found) break;
    std::size_t at = lastPartAt(there);
    if (there == "." || at < rootLength(there) || at == there.size()) {
      // Nothing above to make it in: the system's words for what is
      // missing.
      found = TRY(Directory::openNamed(there));
      break;
    }
    missing.push_back(there.substr(at));
    there = holderToOpen(there);
  }
  // Nothing is there below the folder found, so "." and a ".." after a
  // missing folder are taken as written, as Windows takes them anyway: no
  // folder is made only to be left again, and one handle is held at a time.
  std::vector<std::string> toMake;
  for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
    if (*part == ".") continue;
    if (*part == ".." && !toMake.empty() && toMake.back() != "..") {
      toMake.pop_back();
      continue;
    }
    toMake.push_back(std::move(*part));
  }
  Directory holder = std::move(*found);
  for (const std::string& part : toMake) holder = TRY(holder.makeDirectory(part));
  return holder;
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
