#include <windows.h>
// windows.h first: winternl.h needs its types.
#include <winternl.h>

#include <memory>
#include <utility>
#include <vector>

#include "cli/os/directory.h"
#include "cli/os/file.h"
#include "cli/os/file_win32.h"
#include "cli/os/reparse_win32.h"
#include "cli/os/text_win32.h"

namespace korvane {

static_assert(kWindowsDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kWindowsReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(IsReparseTagNameSurrogate(IO_REPARSE_TAG_SYMLINK) &&
              IsReparseTagNameSurrogate(IO_REPARSE_TAG_MOUNT_POINT));

namespace {

// A reparse point (a symbolic link, a junction) is opened as itself, never
// followed; directories need backup semantics to be opened at all.
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

constexpr ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kListingBytes = 64 * 1024;

HANDLE handleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::intptr_t valueOf(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// Opens, or with FILE_CREATE makes, the entry `name` of the open directory
// `root`: relative to the handle, as openat does, so that nothing swapped in
// on the way is crossed, and never through a reparse point at the end. The
// names come from the path rule, so the system's rewriting of Win32 paths
// (devices, trailing dots) is neither needed nor wanted. INVALID_HANDLE_VALUE
// with the error code in `err` on failure.
HANDLE openChild(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                 SECURITY_DESCRIPTOR* descriptor, DWORD& err) {
  if (name.empty() || name.size() * sizeof(wchar_t) > 0xFFFF) {
    err = ERROR_INVALID_NAME;
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  // Case-insensitive, as Win32 names are: a name that differs from one
  // already there in case alone is that one.
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, descriptor);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) {
    err = RtlNtStatusToDosError(status);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// The names in the open directory `handle`, but "." and "..", read
// through the handle.
std::vector<std::wstring> namesIn(HANDLE handle) {
  std::vector<std::wstring> names;
  // 8-byte aligned, as the records are.
  auto buffer = std::make_unique<std::uint64_t[]>(kListingBytes / sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS what = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(handle, what, buffer.get(), kListingBytes)) {
    what = FileIdBothDirectoryInfo;
    auto* at = reinterpret_cast<const unsigned char*>(buffer.get());
    for (;;) {
      auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.emplace_back(name);
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }
  return names;
}

// Removes the open entry when its last handle closes.
void markForDeletion(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

Result<EntryStatus> statusOfHandle(HANDLE handle, const std::string& path) {
  EntryStatus out;
  // A console, a pipe or another device is no file on disk.
  if (GetFileType(handle) != FILE_TYPE_DISK) return out;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(osError("fstat", path, static_cast<int>(GetLastError())));
  }
  out.kind = entryKindOf(tag.FileAttributes, tag.ReparseTag);
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.identity = identityOf(info);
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

// Opens the file at `path` for reading without following a link; `flags`
// hold FILE_FLAG_OPEN_REPARSE_POINT. INVALID_HANDLE_VALUE and the last
// error when it cannot.
//
// Opened so, a reparse point that is no link (a cloud file's placeholder, a
// deduplicated file) is the bare stub: the filter that gives its contents
// is passed by, and it would read as zeros or not at all. Such a file is
// opened again through the filter once its tag showed that it is no link,
// and the second handle must be the same file: a link put in its place in
// between would lead elsewhere, and is refused.
HANDLE openFileNoFollow(const std::string& path, DWORD flags) {
  HANDLE bare = openForReading(path, flags);
  if (bare == INVALID_HANDLE_VALUE) return bare;
  SystemHandle closeBare(reinterpret_cast<std::intptr_t>(bare));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  BY_HANDLE_FILE_INFORMATION first{};
  if (GetFileType(bare) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(bare, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      entryKindOf(tag.FileAttributes, tag.ReparseTag) != EntryKind::regular ||
      !GetFileInformationByHandle(bare, &first)) {
    // Not such a file: whoever opened it judges it by its status.
    return reinterpret_cast<HANDLE>(closeBare.release());
  }
  HANDLE through = openForReading(path, flags & ~static_cast<DWORD>(FILE_FLAG_OPEN_REPARSE_POINT));
  if (through == INVALID_HANDLE_VALUE) return through;
  BY_HANDLE_FILE_INFORMATION second{};
  if (!GetFileInformationByHandle(through, &second) || identityOf(second) != identityOf(first)) {
    CloseHandle(through);
    SetLastError(ERROR_FILE_INVALID);
    return INVALID_HANDLE_VALUE;
  }
  return through;
}

// Opens the folder at `path` through any links on the way and at its end,
// as the user named it. INVALID_HANDLE_VALUE and the last error when it
// cannot.
HANDLE openFolderNamed(const std::string& path) {
  return CreateFileW(widen(path).c_str(), kListAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Makes the folder `name` in the folder `parent`, for the user alone from
// the start, and opens it, as Directory::makeDirectory tells; `path` names
// it in messages.
Result<SystemHandle> makeChildDirectory(HANDLE parent, std::string_view name, const std::string& path) {
  OwnerOnlySecurity security;
  if (DWORD err = makeOwnerOnlySecurity(security); err != ERROR_SUCCESS) {
    return std::unexpected(osError("mkdir", path, static_cast<int>(err)));
  }
  // Made and opened in one step: the handle is the folder made, private
  // from the start. It holds no delete access and shares deletion, so that
  // the pull may open it again, and its clean-up open it to remove it, while
  // it is held.
  DWORD err = ERROR_SUCCESS;
  HANDLE handle = openChild(parent, widen(name), kListAccess | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY, kShareAll,
                            FILE_CREATE, FILE_DIRECTORY_FILE, &security.descriptor, err);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(osError("mkdir", path, static_cast<int>(err)));
  SystemHandle made(valueOf(handle));
  // The system makes a new folder, so it holds nothing; a layer that makes
  // and opens in two steps (wine) could open another, which would not be.
  if (!namesIn(handle).empty()) return fail("open " + path + ": not the directory made");
  return made;
}

// `path` joined with `name` in place, as joinPath joins them.
void appendName(std::string& path, std::string_view name) {
  if (!path.empty() && !isPathSeparator(path.back())) path += pathSeparator();
  path += name;
}

}  // namespace

EntryKind entryKindOf(std::uint32_t attributes, std::uint32_t reparseTag) {
  // Tag 0 is reserved, never a real one: a reparse point whose tag the
  // system does not tell (wine's link to a folder) is taken for a link.
  if ((attributes & kWindowsReparsePoint) != 0 && (reparseTag == 0 || (reparseTag & kWindowsNameSurrogate) != 0)) {
    return EntryKind::symlink;
  }
  if ((attributes & kWindowsDirectory) != 0) return EntryKind::directory;
  return EntryKind::regular;
}

Result<EntryStatus> linkStatus(const std::string& path) {
  return statusOfPath(path, kNoFollow, "lstat");
}

Result<EntryStatus> fileStatus(const std::string& path) {
  return statusOfPath(path, FILE_FLAG_BACKUP_SEMANTICS, "stat");
}

Result<OpenFile> OpenFile::open(const std::string& path) {
  HANDLE handle = openFileNoFollow(path, kNoFollow);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(osError("open", path, static_cast<int>(GetLastError())));
  return OpenFile(reinterpret_cast<std::intptr_t>(handle), path);
}

Result<std::optional<OpenFile>> OpenFile::openThroughLinks(const std::string& path) {
  // With backup semantics a directory opens too, and its status tells it.
  HANDLE handle = openForReading(path, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A file in a folder's place is an error, as on POSIX systems.
    if (err == ERROR_PATH_NOT_FOUND && blockedByFile(path)) err = ERROR_DIRECTORY;
    if (isMissing(err)) return std::optional<OpenFile>();
    return std::unexpected(osError("open", path, static_cast<int>(err)));
  }
  return std::optional<OpenFile>(OpenFile(reinterpret_cast<std::intptr_t>(handle), path));
}

Result<EntryStatus> OpenFile::status() const {
  return statusOfHandle(handleOf(handle_.get()), path_);
}

Status OpenFile::readCapped(std::size_t limit, std::string& data) const {
  return korvane::readCapped(handleOf(handle_.get()), path_, limit, data);
}

// A directory stays open while it is walked, without letting anyone delete
// or rename it, so the path of each child leads where the walk judged (the
// listing goes by path); the caller compares each child's identity with what
// the listing gave. Children are opened and made relative to the handle. A
// folder that is a reparse point but no link (a cloud placeholder) is held
// as itself; its listing and the files read below it, reached by path, pass
// through the filter that fills it.
Result<Directory> Directory::open(const std::string& path) {
  HANDLE handle = CreateFileW(widen(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(osError("open", path, static_cast<int>(GetLastError())));
  Directory dir(reinterpret_cast<std::intptr_t>(handle), path);
  EntryStatus status = TRY(dir.status());
  if (status.kind != EntryKind::directory) return std::unexpected(osError("open", path, ERROR_DIRECTORY));
  return dir;
}

Result<std::optional<Directory>> Directory::openHolderOf(const std::string& path) {
  // Held as Directory::open holds a directory, with the rights to read who
  // may use it (owner.h) and, where granted, to change that list
  // (restrictToOwner). A link in its place is refused: the children,
  // reached by path, would go through it.
  std::string dirPath = parentDirectory(path);
  auto openWith = [&](DWORD access) {
    return CreateFileW(widen(dirPath).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
  };
  HANDLE handle = openWith(WRITE_DAC);
  // Another account's folder is judged all the same, and refused.
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) handle = openWith(0);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_PATH_NOT_FOUND && blockedByFile(path)) err = ERROR_DIRECTORY;
    if (isMissing(err)) return std::optional<Directory>();
    return std::unexpected(osError("open", path, static_cast<int>(err)));
  }
  Directory dir(reinterpret_cast<std::intptr_t>(handle), std::move(dirPath));
  EntryStatus status = TRY(dir.status());
  if (status.kind == EntryKind::symlink) return std::unexpected(linkRefused("open", dir.path()));
  if (status.kind != EntryKind::directory) return std::unexpected(osError("open", path, ERROR_DIRECTORY));
  return std::optional<Directory>(std::move(dir));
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
    // A listing gives a reparse point's tag in dwReserved0.
    if (name != L"." && name != L"..") {
      entries.push_back({narrow(name), entryKindOf(found.dwFileAttributes, found.dwReserved0)});
    }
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

Result<Directory> Directory::openNamed(const std::string& path) {
  HANDLE handle = openFolderNamed(path);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(osError("open", path, static_cast<int>(GetLastError())));
  Directory dir(valueOf(handle), path);
  EntryStatus status = TRY(dir.status());
  if (status.kind != EntryKind::directory) return std::unexpected(osError("open", path, ERROR_DIRECTORY));
  return dir;
}

Result<std::optional<Directory>> Directory::openNamedIfExists(const std::string& path) {
  HANDLE handle = openFolderNamed(path);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A file in a folder's place is an error, as on POSIX systems.
    if (err == ERROR_PATH_NOT_FOUND && blockedByFile(path)) err = ERROR_DIRECTORY;
    if (isMissing(err)) return std::optional<Directory>();
    return std::unexpected(osError("open", path, static_cast<int>(err)));
  }
  Directory dir(valueOf(handle), path);
  EntryStatus status = TRY(dir.status());
  if (status.kind != EntryKind::directory) return std::unexpected(osError("open", path, ERROR_DIRECTORY));
  return std::optional<Directory>(std::move(dir));
}

Result<Directory> Directory::openDirectory(std::string_view name) const {
  std::string path = joinPath(path_, name);
  DWORD err = ERROR_SUCCESS;
  HANDLE handle = openChild(handleOf(handle_.get()), widen(name), kListAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            FILE_OPEN, FILE_DIRECTORY_FILE, nullptr, err);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(osError("open", path, static_cast<int>(err)));
  Directory dir(valueOf(handle), std::move(path));
  // A junction or a link to a folder opens as itself, and is no folder.
  EntryStatus status = TRY(dir.status());
  if (status.kind != EntryKind::directory) return std::unexpected(osError("open", dir.path_, ERROR_DIRECTORY));
  return dir;
}

// Down relative to the handle, as openDirectory opens; the handle left is
// kept, since the system opens no parent through a handle, and leave goes
// back to it. The folders above stay open and cannot be renamed or deleted
// meanwhile, as a folder held by Directory::open cannot.
Status Directory::enter(std::string_view name) {
  DWORD err = ERROR_SUCCESS;
  HANDLE handle = openChild(handleOf(handle_.get()), widen(name), kListAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            FILE_OPEN, FILE_DIRECTORY_FILE, nullptr, err);
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(osError("open", joinPath(path_, name), static_cast<int>(err)));
  SystemHandle child(valueOf(handle));
  const std::size_t before = path_.size();
  appendName(path_, name);
  Status entered = [&]() -> Status {
    // A junction or a link to a folder opens as itself, and is no folder.
    EntryStatus status = TRY(statusOfHandle(handle, path_));
    if (status.kind != EntryKind::directory) return std::unexpected(osError("open", path_, ERROR_DIRECTORY));
    above_.push_back(std::move(handle_));
    handle_ = std::move(child);
    return {};
  }();
  if (!entered) path_.resize(before);
  return entered;
}

Status Directory::leave() {
  if (!above_.empty()) {
    handle_ = std::move(above_.back());
    above_.pop_back();
    toParentDirectory(path_);
    return {};
  }
  // A directory opened where it is: its parent by the whole path, which
  // names it for messages and its children; the caller compares its
  // identity with the one it left.
  Directory parent = TRY(Directory::open(joinPath(path_, "..")));
  handle_ = std::move(parent.handle_);
  toParentDirectory(path_);
  return {};
}

Status Directory::enterNew(std::string_view name, FileIdentity* made) {
  // The path grows first, for the messages, and shrinks again on failure.
  const std::size_t before = path_.size();
  appendName(path_, name);
  Status entered = [&]() -> Status {
    SystemHandle child = TRY(makeChildDirectory(handleOf(handle_.get()), name, path_));
    EntryStatus status = TRY(statusOfHandle(handleOf(child.get()), path_));
    if (made != nullptr) *made = status.identity;
    above_.push_back(std::move(handle_));
    handle_ = std::move(child);
    return {};
  }();
  if (!entered) path_.resize(before);
  return entered;
}

Result<OpenFile> Directory::openFile(std::string_view name) const {
  return OpenFile::open(joinPath(path_, name));
}

Result<std::optional<OpenFile>> Directory::openFileIfExists(std::string_view name) const {
  std::string path = joinPath(path_, name);
  // Without backup semantics: a directory is refused here.
  HANDLE handle = openFileNoFollow(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (isMissing(err)) return std::optional<OpenFile>();
    return std::unexpected(osError("open", path, static_cast<int>(err)));
  }
  OpenFile file(reinterpret_cast<std::intptr_t>(handle), std::move(path));
  if (TRY(file.status()).kind == EntryKind::symlink) return std::optional<OpenFile>();
  return std::optional<OpenFile>(std::move(file));
}

// By path, as openFile opens one: the directory's handle keeps it from
// being renamed or removed meanwhile, so the path leads through it.
Result<std::optional<OpenFile>> Directory::openFileThroughLinks(std::string_view name) const {
  return OpenFile::openThroughLinks(joinPath(path_, name));
}

Result<NewFile> Directory::createFile(std::string_view name, FileIdentity* made) const {
  auto file = TRY(createFileUnlessTaken(name, made));
  if (!file) return std::unexpected(alreadyExists("open", joinPath(path_, name)));
  return std::move(*file);
}

Status Directory::rename(std::string_view from, std::string_view to) const {
  return renameWithRetry(joinPath(path_, from), joinPath(path_, to));
}

Status Directory::remove(std::string_view name) const {
  // DeleteFileW removes a link itself and refuses a directory.
  std::string path = joinPath(path_, name);
  if (!DeleteFileW(widen(path).c_str())) {
    return std::unexpected(osError("unlink", path, static_cast<int>(GetLastError())));
  }
  return {};
}

void Directory::sync() const {
  // The rename's MOVEFILE_WRITE_THROUGH has made it durable.
}

Status Directory::restrictToOwner() const {
  // Through the handle, which openHolderOf opened with WRITE_DAC where it
  // could: never by path, which could lead elsewhere by now.
  if (DWORD err = restrictToUser(handleOf(handle_.get())); err != ERROR_SUCCESS) {
    return std::unexpected(osError("chmod", path_, static_cast<int>(err)));
  }
  return {};
}

// Made relative to the held directory, for the user alone from the start.
Result<std::optional<NewFile>> Directory::createFileUnlessTaken(std::string_view name, FileIdentity* made) const {
  std::string path = madePath(name);
  OwnerOnlySecurity security;
  if (DWORD err = makeOwnerOnlySecurity(security); err != ERROR_SUCCESS) {
    return std::unexpected(osError("open", path, static_cast<int>(err)));
  }
  DWORD err = ERROR_SUCCESS;
  HANDLE handle =
      openChild(handleOf(handle_.get()), widen(name), GENERIC_WRITE | READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &security.descriptor, err);
  if (handle == INVALID_HANDLE_VALUE) {
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return std::optional<NewFile>();
    return std::unexpected(osError("open", path, static_cast<int>(err)));
  }
  NewFile file(valueOf(handle), std::move(path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return fail("open " + file.path_ + ": not a file on disk");
  }
  if (made != nullptr) *made = identityOf(info);
  return std::optional<NewFile>(std::move(file));
}

Result<Directory> Directory::makeDirectory(std::string_view name) const {
  std::string path = madePath(name);
  SystemHandle made = TRY(makeChildDirectory(handleOf(handle_.get()), name, path));
  return Directory(made.release(), std::move(path));
}

void Directory::removeMade(std::string_view name, const FileIdentity& identity) const {
  // Opened as itself, judged and marked through one handle, so what goes is
  // what was judged. A folder that is not empty refuses the mark.
  DWORD err = ERROR_SUCCESS;
  HANDLE entry = openChild(handleOf(handle_.get()), widen(name), DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0,
                           nullptr, err);
  if (entry == INVALID_HANDLE_VALUE) return;
  SystemHandle owner(valueOf(entry));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(entry, &info) || identityOf(info) != identity) return;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return;
  markForDeletion(entry);
}

}  // namespace korvane
