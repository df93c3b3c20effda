// Reading ZIP archives from outside. A downloaded snapshot is verified: the
// bundle must hold exactly the files of the version's inventory, byte for
// byte. A ZIP package named for pack or status is read for its entries.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/snapshot/package.h"
#include "cli/snapshot/work.h"
#include "cli/util/error.h"
#include "cli/util/progress.h"

namespace korvane {

// Snapshot contents: entry name, as the archive spells it, to bytes. All
// contents share one buffer, allocated once. It lives on the heap so that
// the views stay put when the value moves (a std::string would keep a few
// bytes inside itself), and it is left uninitialised: an archive that
// declares large sizes must not cost their memory before it is refused.
struct SnapshotFiles {
  std::unique_ptr<char[]> storage;
  std::map<std::string, std::string_view> files;
};

// The refusal of an entry whose path could be read two ways.
inline constexpr std::string_view kAmbiguousPath = "Unsafe, duplicate or ambiguous ZIP path";
// The refusals of a version record whose inventory cannot be a bundle's.
inline constexpr std::string_view kInventoryMismatch = "Snapshot inventory mismatch";
inline constexpr std::string_view kDuplicateInventory = "Duplicate inventory entry";

inline constexpr std::size_t kMaxBundleEntries = 201;
inline constexpr std::uint64_t kMaxEntryBytes = 12 * 1024 * 1024;
inline constexpr std::uint64_t kMaxBundleBytes = 33 * 1024 * 1024;

// Checks the bundle against the record and yields its files. Nothing is
// written anywhere; every limit is tested before an entry is decompressed.
// The bytes extracted count into `progress` when it is given.
Result<SnapshotFiles> verifiedFiles(std::string_view bundle, const Work& work, Progress* progress = nullptr);

// A ZIP package as the service would unpack it.
struct ZipPackage {
  std::vector<PackedFile> files;     // in the archive's order
  std::vector<std::string> folders;  // its folder entries ("sections/"), which add no file
};

// The entries of a ZIP package as the service would unpack them, in the
// archive's order: each file's path, its size and the SHA-256 of its bytes,
// and the folder entries apart. Names are judged as a snapshot's are, but
// for a folder entry, whose name may end in "/", and for paths that clash
// (path_clash.h), which are refused with pack's words; the package limits
// (files, each entry, total) are tested on the declarations before
// anything is inflated, and told as pack tells them; an entry is inflated
// into no more than it declared, its CRC-32 checked.
Result<ZipPackage> zipPackageFiles(std::string_view zip, Progress* progress = nullptr);
// The same entries with their bytes, as diff compares them.
Result<SnapshotFiles> zipPackageContents(std::string_view zip, Progress* progress = nullptr);

}  // namespace korvane
