// Paths that a file system blind to letter case could not hold apart: two
// files of one name but for case, or a file whose name is also a folder on
// another file's path. Such a package cannot be written out whole, so the
// service refuses it, and a pull cannot write such a version.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/util/error.h"

namespace korvane {

// Two paths that clash, by their places in the order they were added.
struct PathClash {
  enum class Kind {
    sameName,       // one name but for letter case
    fileAndFolder,  // `file` names a folder on `other`'s path, case aside
  };
  Kind kind;
  std::size_t file;   // the path that is a file where the other needs one of its folders, or the earlier twin
  std::size_t other;  // the later twin, or the path below the folder
};

// The paths of a package's files, each judged against those added before.
// Names are compared after each character is lower-cased (by the Unicode
// simple mapping, a byte that is not UTF-8 read as U+FFFD). The record is a
// tree of names, one node per folder or file, so that adding a path costs
// its length, however deep it goes and however many came before.
class PathClashes {
 public:
  // Adds `path` as the next file's; the first clash with an earlier path
  // when there is one, a clash of names before one of a file and a folder.
  // The path is kept either way, so that later paths are judged against it
  // too.
  std::optional<PathClash> add(std::string_view path);

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Node {
    std::size_t file = kNone;    // the path that ends here
    std::size_t folder = kNone;  // the first path that goes on below it
  };
  std::vector<Node> nodes_{Node{}};                                      // the root first
  std::map<std::pair<std::size_t, std::string>, std::size_t> children_;  // (node, folded name) to node
  std::size_t added_ = 0;
};

// How pack and status refuse a package with `clash`, between the paths
// `file` and `other` it names: "Package holds "Gaps.pdf" and "gaps.pdf",
// one name but for letter case; ..." or "Package holds "a" as a file and
// as the folder of "a/b.tex"; ...".
Error packageClash(const PathClash& clash, std::string_view file, std::string_view other);

}  // namespace korvane
