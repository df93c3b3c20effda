// Upload packages: a ZIP file as it is, or a ZIP archive built in memory
// from a prepared work directory (upload_form.h wraps either in the form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/os/sha256.h"
#include "cli/util/error.h"
#include "cli/util/progress.h"

namespace korvane {

inline constexpr std::uint64_t kMaxPackageBytes = 32 * 1024 * 1024;
inline constexpr std::uint64_t kMaxPackageFileBytes = 12 * 1024 * 1024;
inline constexpr std::size_t kMaxPackageFiles = 200;

// How a package past its limits is refused: with the one message that
// validate, upload, push and propose have always given, or, for pack, with
// the limit named and the package's own figure, so the author sees how far
// over it is.
enum class LimitMessages { group, explained };

// The limits explained: "Package has 2000 files (at most 200)", "data.bin
// is 13000000 bytes (at most 12 MiB)" with the path in the package, and
// "Package files total 40000000 bytes (at most 32 MiB)".
Error tooManyFiles(std::uint64_t count);
Error fileTooLarge(std::string_view path, std::uint64_t bytes);
Error filesTooLarge(std::uint64_t total);

// The package at `path`: a regular file within 32 MiB, unchanged, or the
// archive of a directory's regular files that are not hidden nor left out
// by the ignore files (ignore.h), the user's and the directory's own, which
// are read first.
Result<std::string> packageBytes(const std::string& path);
// The same, appended to `out`; on failure `out` is left as it was. The
// bytes read and packed count into `progress` when it is given.
Status appendPackage(const std::string& path, std::string& out, Progress* progress = nullptr);

// One file of a directory package: its path in the archive, its size as
// read, and the SHA-256 of its bytes.
struct PackedFile {
  std::string path;
  std::uint64_t bytes = 0;
  Digest sha256{};
};

// What stands for the reason in a LeftOut of a hidden name.
inline constexpr std::string_view kHiddenName = "hidden name";

// A name left out of a directory package, and the rule that left it out:
// the pattern of an ignore file, or, with `source` kHiddenName and no line
// nor pattern, the rule for hidden names. Nothing below a left-out folder
// is looked at, so none of it is listed.
struct LeftOut {
  std::string path;      // below the root; a folder's ends in "/"
  std::string source;    // the ignore file, as its errors name it
  std::size_t line = 0;  // in `source`, from 1
  std::string pattern;   // as written on that line
};

// How much of what is left out is listed: a folder left out is one entry
// however much it holds, so a real work lists a few dozen; past these the
// rest is only counted, so that a tree of hidden files at every level of a
// deep chain cannot make the list, or the answer, without bound.
inline constexpr std::size_t kMaxLeftOutListed = 10000;
inline constexpr std::size_t kMaxLeftOutPathBytes = 4 * 1024 * 1024;

struct PackedDirectory {
  std::vector<PackedFile> files;      // in walk order, the archive's order
  std::string zip;                    // the archive, as appendPackage builds it
  std::vector<LeftOut> leftOut;       // in walk order, within the limits above
  std::uint64_t leftOutUnlisted = 0;  // left out past those limits
  bool zipFile = false;               // a ZIP file as it is, which leaves nothing out
  std::vector<std::string> folders;   // a ZIP file's folder entries, which add no file
};

// The package of the directory at `path`, byte for byte what appendPackage
// builds for an upload, with its files' digests and what it leaves out. A
// ZIP file is refused: it is sent as it is. `messages` tells how the
// limits are told. Files whose paths clash (path_clash.h), which the
// service refuses, are refused here, where an upload leaves them to it.
Result<PackedDirectory> packDirectory(const std::string& path, Progress* progress = nullptr,
                                      LimitMessages messages = LimitMessages::group);
// The files of the directory at `path` as packDirectory reads them, limits,
// path rule and clashes included, hashed on every core and compressed not
// at all.
Result<std::vector<PackedFile>> hashDirectory(const std::string& path, Progress* progress = nullptr);

// What `path` would publish, as pack shows it, the limits explained: a
// directory's package as packDirectory builds it, or a ZIP file as it is,
// with its entries as the service would unpack them (verify.h reads them),
// in the archive's order.
Result<PackedDirectory> packPackage(const std::string& path, Progress* progress = nullptr);
// The files `path` would publish, as status compares them: a directory's
// as hashDirectory reads them, or a ZIP file's entries as packPackage
// reads them; no archive is built, and nothing is listed as left out.
Result<PackedDirectory> hashPackage(const std::string& path, Progress* progress = nullptr);

// For tests: `hook` runs after the package has been judged and before any
// of it is read, where a test can swap what was judged.
void setPackageHookForTesting(std::function<void()> hook);

}  // namespace korvane
