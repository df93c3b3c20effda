// The walk of a package folder, which judges every entry once, and the
// cursor through which the files it found are read afterwards: each
// directory and file is opened by name relative to the one that holds it
// and checked against what the walk saw, so that a link, a FIFO or another
// file swapped in meanwhile is refused, never followed or waited on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/os/directory.h"
#include "cli/snapshot/package.h"
#include "cli/util/error.h"

namespace korvane {

inline constexpr std::string_view kSymlinkPackage = "Symlink packages are not supported";

// A directory below which the walk found a file: its name in its parent,
// which comes before it, and its identity when the walk entered it. The
// root is the first; each file names the one that holds it. Directories
// that hold no file are dropped as the walk leaves them.
struct WalkedDirectory {
  std::string name;
  std::size_t parent = 0;
  std::size_t depth = 0;  // below the root
  FileIdentity identity;
};

// A file of the package, found by the walk.
struct PackageFile {
  std::string name;       // in the archive, and below the root
  std::size_t directory;  // among the walk's directories
  std::uint64_t size;
  FileIdentity identity;

  std::string_view leaf() const { return std::string_view(name).substr(name.rfind('/') + 1); }
};

// What the walk found: every regular file that is not hidden nor ignored,
// in walk order, each directory's names sorted byte-wise and a
// subdirectory's contents right after it. It stops at the first error,
// kept in `error` with the files before it, so that an error of reading an
// earlier file can still come first.
struct PackageTree {
  std::vector<PackageFile> files;
  // The directories that hold `files`, the root first.
  std::vector<WalkedDirectory> directories;
  std::optional<Error> error;
  // The sum of the sizes of `files`, within kMaxPackageBytes.
  std::uint64_t total = 0;
  // What the ignore files and the hidden-name rule left out, when asked
  // for, and how many more past the listing's limits.
  std::vector<LeftOut> leftOut;
  std::uint64_t leftOutUnlisted = 0;
};

// Walks the directory at `root`, which must still be the one whose identity
// was judged, `rootIdentity`, and reads the ignore files first: the user's,
// then the root's. With `listLeftOut` it lists what they and the
// hidden-name rule leave out. With the limits explained, a walk past the
// count or the total goes on counting (reading nothing) to tell the whole
// figure.
PackageTree walkPackage(std::string root, FileIdentity rootIdentity, bool listLeftOut = false,
                        LimitMessages messages = LimitMessages::group);

// Where the user's ignore file is: `ignore` in the folder of the session
// files, whether or not it is there; none on a system with no such folder
// to find.
std::optional<std::string> userIgnoreFile();

// "Package changed while packing: PATH".
Error packageChanged(const std::string& path);

// A reader's place in the package's tree, moved from file to file through
// the directories the walk judged, down by name and up by "..", each one
// checked against the walk's: between the walk and the reading, an entry
// may have been swapped for a link, a FIFO or another file, and korvane
// must read neither a link's target nor wait on a pipe. Each reader holds
// one directory open, and one file while it reads it, however many files
// and however deep the tree.
class Cursor {
 public:
  // `root` and `directories` must outlive the cursor.
  Cursor(const std::string& root, const std::vector<WalkedDirectory>& directories)
      : root_(root), directories_(directories) {}

  Result<OpenFile> open(const PackageFile& file) {
    auto opened = moveAndOpen(file);
    if (!opened) {
      // Where a failed move left off is unknown: start again from the root.
      dir_.reset();
      at_ = 0;
    }
    return opened;
  }

 private:
  Result<OpenFile> moveAndOpen(const PackageFile& file);
  Status up();

  const std::string& root_;
  const std::vector<WalkedDirectory>& directories_;
  std::optional<Directory> dir_;
  std::size_t at_ = 0;             // where `dir_` is, among the walk's directories
  std::vector<std::size_t> down_;  // the way down to the next file's directory, reused
};

}  // namespace korvane
