#include "cli/snapshot/package_contents.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "cli/os/directory.h"
#include "cli/snapshot/package.h"
#include "cli/snapshot/package_tree.h"

namespace korvane {

namespace {

// The files of the directory at `path`, whose status is `st`, in one
// buffer sized by the walk, whose total has passed the limits.
Result<SnapshotFiles> treeContents(const std::string& path, const EntryStatus& st, Progress* progress) {
  std::string root = std::filesystem::path(path).lexically_normal().string();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  PackageTree walk = walkPackage(root, st.identity, false, LimitMessages::explained);
  SnapshotFiles contents;
  contents.storage = std::make_unique_for_overwrite<char[]>(walk.total);
  if (progress != nullptr) progress->begin(Stage::packing, walk.total);
  Cursor cursor(root, walk.directories);
  std::string data;  // one read buffer, reused
  std::uint64_t at = 0;
  // The files before an error are read first, so that their errors, which
  // come earlier in the walk, are the ones reported.
  for (const PackageFile& file : walk.files) {
    OpenFile opened = TRY(cursor.open(file));
    TRY(opened.readCapped(file.size, data));
    if (data.size() != file.size) return std::unexpected(packageChanged(opened.path()));
    char* place = contents.storage.get() + at;
    std::copy(data.begin(), data.end(), place);
    contents.files.emplace(file.name, std::string_view(place, data.size()));
    at += data.size();
    if (progress != nullptr) progress->add(data.size());
  }
  if (walk.error) return std::unexpected(std::move(*walk.error));
  return contents;
}

}  // namespace

Result<SnapshotFiles> packageContents(const std::string& path, Progress* progress) {
  const EntryStatus st = TRY(linkStatus(path));
  if (st.kind == EntryKind::directory) return treeContents(path, st, progress);
  // A ZIP file, or whatever else is there, is judged and read as a package
  // is for upload.
  std::string zip;
  TRY(appendPackage(path, zip, progress));
  return zipPackageContents(zip, progress);
}

}  // namespace korvane
