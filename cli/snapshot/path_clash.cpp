/*
 * Takes each path down a tree of case-folded names, adding missing nodes, and reads the marks
 * earlier paths left there to find a clash. A clash holds only positions in the order of adding,
 * so they must be turned back into paths before the message is built. The message quotes those
 * paths as passed in, not folded.
 */
#include "cli/snapshot/path_clash.h"

#include "cli/util/quote.h"
#include "cli/util/unicode.h"
#include "cli/util/utf8.h"

namespace korvane {

namespace {

constexpr std::string_view kHolds = "Package holds ";
constexpr std::string_view kSameName = ", one name but for letter case";
constexpr std::string_view kFileAndFolder = " as a file and as the folder of ";
constexpr std::string_view kRefused = "; the service refuses such a package";

// The name as it is compared: each character lower-cased, a byte that is
// not UTF-8 read as U+FFFD.
std::string folded(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  while (!name.empty()) {
    char32_t c;
    name.remove_prefix(utf8::decode(name, c));
    utf8::append(key, unicode::toLower(c));
  }
  return key;
}

}  // namespace

std::optional<PathClash> PathClashes::add(std::string_view path) {
  const std::size_t index = added_++;
  const std::string key = folded(path);
  std::optional<PathClash> clash;
  std::size_t at = 0;
  for (std::size_t start = 0;;) {
    const std::size_t slash = key.find('/', start);
    const bool last = slash == std::string::npos;
    std::string name = key.substr(start, last ? std::string::npos : slash - start);
    // The index is taken before the node exists, so a new key needs its node appended at once to
    // keep map and vector in step.
    auto [child, made] = children_.try_emplace({at, std::move(name)}, nodes_.size());
    if (made) nodes_.emplace_back();
    at = child->second;
    Node& node = nodes_[at];
    if (last) {
      if (node.file != kNone) {
        // Replaces a file-and-folder clash found higher up; `node.file` stays the first twin, so a
        // third is reported against it too.
        clash = PathClash{PathClash::Kind::sameName, node.file, index};
      } else {
        if (node.folder != kNone && !clash) clash = PathClash{PathClash::Kind::fileAndFolder, index, node.folder};
        node.file = index;
      }
      return clash;
    }
    // "a" then "A/b.tex" gives file 0, other 1; added in reverse, the last-name branch gives file
    // 1, other 0.
    if (node.file != kNone && !clash) clash = PathClash{PathClash::Kind::fileAndFolder, node.file, index};
    if (node.folder == kNone) node.folder = index;
    start = slash + 1;
  }
}

// `file` and `other` must follow the clash's fields, since the folder wording is not symmetric.
Error packageClash(const PathClash& clash, std::string_view file, std::string_view other) {
  std::string message = std::string(kHolds) + quote(file);
  if (clash.kind == PathClash::Kind::sameName) {
    message += " and " + quote(other) + std::string(kSameName);
  } else {
    message += std::string(kFileAndFolder) + quote(other);
  }
  return Error{message + std::string(kRefused), std::nullopt};
}

}  // namespace korvane
