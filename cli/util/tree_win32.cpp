#include <windows.h>

#include <utility>

#include "cli/util/file.h"
#include "cli/util/file_win32.h"
#include "cli/util/text_win32.h"
#include "cli/util/tree.h"

namespace korvane {

namespace {

// A reparse point (a symbolic link, a junction) is opened as itself, never
// followed; directories need backup semantics to be opened at all.
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

HANDLE handleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

EntryKind kindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::symlink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::directory;
  return EntryKind::regular;
}

Result<EntryStatus> statusOfHandle(HANDLE handle, const std::string& path) {
  EntryStatus out;
  // A console, a pipe or another device is no file on disk.
  if (GetFileType(handle) != FILE_TYPE_DISK) return out;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    return std::unexpected(osError("fstat", path, static_cast<int>(GetLastError())));
  }
  out.kind = kindOf(info.dwFileAttributes);
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.identity = {info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return out;
}

// The status of `path` through a handle opened only to ask.
Result<EntryStatus> statusOfPath(const std::string& path, DWORD flags, std::string_view op) {
  HANDLE handle =
      CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(osError(op, path, static_cast<int>(GetLastError())));
  SystemHandle owner(reinterpret_cast<std::intptr_t>(handle));
  return statusOfHandle(handle, path);
}

}  // namespace

Result<EntryStatus> linkStatus(const std::string& path) {
  return statusOfPath(path, kNoFollow, "lstat");
}

Result<EntryStatus> fileStatus(const std::string& path) {
  return statusOfPath(path, FILE_FLAG_BACKUP_SEMANTICS, "stat");
}

Result<OpenFile> OpenFile::open(const std::string& path) {
  HANDLE handle = openForReading(path, kNoFollow);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(osError("open", path, static_cast<int>(GetLastError())));
  return OpenFile(reinterpret_cast<std::intptr_t>(handle), path);
}

Result<EntryStatus> OpenFile::status() const {
  return statusOfHandle(handleOf(handle_.get()), path_);
}

Status OpenFile::readCapped(std::size_t limit, std::string& data) const {
  return korvane::readCapped(handleOf(handle_.get()), path_, limit, data);
}

// Windows opens by whole path, not relative to a handle. A directory stays
// open while it is walked, without letting anyone delete or rename it, so
// the path of each child leads where the walk judged; the caller compares
// each child's identity with what the listing gave.
Result<Directory> Directory::open(const std::string& path) {
  HANDLE handle = CreateFileW(widen(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(osError("open", path, static_cast<int>(GetLastError())));
  Directory dir(reinterpret_cast<std::intptr_t>(handle), path);
  EntryStatus status = TRY(dir.status());
  if (status.kind != EntryKind::directory) return std::unexpected(osError("open", path, ERROR_DIRECTORY));
  return dir;
}

Result<std::vector<DirectoryEntry>> Directory::list() const {
  WIN32_FIND_DATAW found{};
  std::wstring pattern = widen(joinPath(path_, "*"));
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirectoryEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return entries;
    return std::unexpected(osError("readdir", path_, static_cast<int>(err)));
  }
  DWORD err = ERROR_NO_MORE_FILES;
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back({narrow(name), kindOf(found.dwFileAttributes)});
  } while (FindNextFileW(search, &found) || (err = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(search);
  if (err != ERROR_NO_MORE_FILES) return std::unexpected(osError("readdir", path_, static_cast<int>(err)));
  return entries;
}

Result<EntryStatus> Directory::status() const {
  return statusOfHandle(handleOf(handle_.get()), path_);
}

Result<EntryStatus> Directory::entryStatus(std::string_view name) const {
  return statusOfPath(joinPath(path_, name), kNoFollow, "lstat");
}

Result<Directory> Directory::openDirectory(std::string_view name) const {
  return Directory::open(joinPath(path_, name));
}

// Windows opens by the whole path, so moving costs the path's length
// anyway; a path is at most 32,767 characters there.
Status Directory::enter(std::string_view name) {
  *this = TRY(Directory::open(joinPath(path_, name)));
  return {};
}

Status Directory::leave() {
  // The path names it for messages and its children; the caller compares
  // its identity with the one it left.
  Directory parent = TRY(Directory::open(joinPath(path_, "..")));
  handle_ = std::move(parent.handle_);
  toParentDirectory(path_);
  return {};
}

Result<OpenFile> Directory::openFile(std::string_view name) const {
  return OpenFile::open(joinPath(path_, name));
}

}  // namespace korvane
