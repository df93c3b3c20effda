#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/os/directory.h"
#include "cli/os/file.h"
#include "cli/os/file_posix.h"

namespace korvane {

namespace {

// O_NONBLOCK: a FIFO put where a file was must not hold korvane waiting for
// a writer; it opens at once and its status gives it away.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

int fdOf(std::intptr_t handle) {
  return static_cast<int>(handle);
}

EntryStatus statusOf(const struct stat& st) {
  EntryStatus out;
  out.kind = S_ISDIR(st.st_mode)   ? EntryKind::directory
             : S_ISREG(st.st_mode) ? EntryKind::regular
             : S_ISLNK(st.st_mode) ? EntryKind::symlink
                                   : EntryKind::other;
  out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return out;
}

Result<EntryStatus> statusOfHandle(std::intptr_t handle, const std::string& path) {
  struct stat st{};
  if (::fstat(fdOf(handle), &st) != 0) return std::unexpected(osError("fstat", path, errno));
  return statusOf(st);
}

std::optional<EntryKind> kindOf(unsigned char type) {
  switch (type) {
    case DT_DIR: return EntryKind::directory;
    case DT_REG: return EntryKind::regular;
    case DT_LNK: return EntryKind::symlink;
    case DT_UNKNOWN: return std::nullopt;
    default: return EntryKind::other;
  }
}

// Every entry of the directory `fd` but "." and "..", in the listing's
// order. A listing of its own: the stream takes the descriptor it is given
// and moves its offset, and `fd` stays usable for the children.
Result<std::vector<DirectoryEntry>> listAt(int fd, const std::string& path) {
  int own = ::openat(fd, ".", kDirectoryFlags);
  if (own < 0) return std::unexpected(osError("open", path, errno));
  DIR* stream = ::fdopendir(own);
  if (stream == nullptr) {
    int err = errno;
    ::close(own);
    return std::unexpected(osError("open", path, err));
  }
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (dirent* d = ::readdir(stream)) {
    std::string_view name = d->d_name;
    if (name != "." && name != "..") entries.push_back({std::string(name), kindOf(d->d_type)});
  }
  int err = errno;
  ::closedir(stream);
  if (err != 0) return std::unexpected(osError("readdir", path, err));
  return entries;
}

std::unexpected<Error> notMade(const std::string& path) {
  return fail("open " + path + ": not the directory made");
}

// Makes the directory `name` in the directory `parent` and opens it, as
// Directory::makeDirectory tells; `path` names it in messages.
Result<SystemHandle> makeDirectoryAt(int parent, std::string_view name, const std::string& path, FileIdentity* made) {
  std::string child(name);
  if (::mkdirat(parent, child.c_str(), 0700) != 0) return std::unexpected(osError("mkdir", path, errno));
  // Whoever may write here could have put something else in its place by
  // now: a link is not opened, and a directory is taken only if it can be
  // no other than this one. A directory of the user's that is empty and
  // closed to everyone else may be another, but korvane can then write
  // nothing there that anyone else could see or change, nor remove
  // anything it did not put there.
  int fd = ::openat(parent, child.c_str(), kDirectoryFlags);
  // ELOOP: a link, ENOTDIR: anything else but a directory, in its place.
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) return notMade(path);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  SystemHandle opened(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(osError("fstat", path, errno));
  // The group and others have no bit, as mkdir left them; a set-group-ID
  // bit comes from a shared parent and lets nobody in.
  bool closed = (st.st_mode & 077) == 0;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || !closed) return notMade(path);
  std::vector<DirectoryEntry> inside = TRY(listAt(fd, path));
  if (!inside.empty()) return notMade(path);
  if (made != nullptr) *made = statusOf(st).identity;
  return opened;
}

}  // namespace

Result<EntryStatus> linkStatus(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(osError("lstat", path, errno));
  return statusOf(st);
}

Result<EntryStatus> fileStatus(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(osError("stat", path, errno));
  return statusOf(st);
}

Result<OpenFile> OpenFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), kFileFlags);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return OpenFile(fd, path);
}

Result<std::optional<OpenFile>> OpenFile::openThroughLinks(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<OpenFile>();
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return std::optional<OpenFile>(OpenFile(fd, path));
}

Result<EntryStatus> OpenFile::status() const {
  return statusOfHandle(handle_.get(), path_);
}

Status OpenFile::readCapped(std::size_t limit, std::string& data) const {
  return korvane::readCapped(fdOf(handle_.get()), path_, limit, data);
}

Result<Directory> Directory::open(const std::string& path) {
  int fd = ::open(path.c_str(), kDirectoryFlags);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return Directory(fd, path);
}

Result<std::optional<Directory>> Directory::openHolderOf(const std::string& path) {
  // Never through a link in the directory's own place: one swapped in
  // there could lead to another of the user's private folders, which would
  // pass as the session's. What is opened is then judged through this
  // handle, and all below it is reached relative to it.
  std::string dir = parentDirectory(path);
  int fd = ::open(dir.c_str(), kDirectoryFlags);
  if (fd < 0 && errno == ENOENT) return std::optional<Directory>();
  if (fd < 0) {
    int err = errno;
    // The system calls the refused link "not a directory", which sends the
    // user looking for a file; the link is named in words instead.
    struct stat st{};
    if ((err == ENOTDIR || err == ELOOP) && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected(linkRefused("open", dir));
    }
    return std::unexpected(osError("open", path, err));
  }
  return std::optional<Directory>(Directory(fd, std::move(dir)));
}

Result<Directory> Directory::openNamed(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return Directory(fd, path);
}

Result<std::optional<Directory>> Directory::openNamedIfExists(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<Directory>();
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return std::optional<Directory>(Directory(fd, path));
}

Result<std::vector<DirectoryEntry>> Directory::list() const {
  return listAt(fdOf(handle_.get()), path_);
}

Result<EntryStatus> Directory::status() const {
  return statusOfHandle(handle_.get(), path_);
}

Result<EntryStatus> Directory::entryStatus(std::string_view name) const {
  std::string path = joinPath(path_, name);
  struct stat st{};
  if (::fstatat(fdOf(handle_.get()), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(osError("lstat", path, errno));
  }
  return statusOf(st);
}

Result<Directory> Directory::openDirectory(std::string_view name) const {
  std::string path = joinPath(path_, name);
  int fd = ::openat(fdOf(handle_.get()), std::string(name).c_str(), kDirectoryFlags);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return Directory(fd, std::move(path));
}

Status Directory::enter(std::string_view name) {
  int fd = ::openat(fdOf(handle_.get()), std::string(name).c_str(), kDirectoryFlags);
  if (fd < 0) return std::unexpected(osError("open", joinPath(path_, name), errno));
  handle_ = SystemHandle(fd);
  if (!path_.empty() && !isPathSeparator(path_.back())) path_ += '/';
  path_ += name;
  return {};
}

Status Directory::leave() {
  int fd = ::openat(fdOf(handle_.get()), "..", kDirectoryFlags);
  if (fd < 0) return std::unexpected(osError("open", parentDirectory(path_), errno));
  handle_ = SystemHandle(fd);
  toParentDirectory(path_);
  return {};
}

Result<OpenFile> Directory::openFile(std::string_view name) const {
  std::string path = joinPath(path_, name);
  int fd = ::openat(fdOf(handle_.get()), std::string(name).c_str(), kFileFlags);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return OpenFile(fd, std::move(path));
}

Result<std::optional<OpenFile>> Directory::openFileIfExists(std::string_view name) const {
  std::string path = joinPath(path_, name);
  int fd = ::openat(fdOf(handle_.get()), std::string(name).c_str(), kFileFlags);
  // ELOOP: a link, which O_NOFOLLOW refused to follow.
  if (fd < 0 && (errno == ENOENT || errno == ELOOP)) return std::optional<OpenFile>();
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return std::optional<OpenFile>(OpenFile(fd, std::move(path)));
}

Result<std::optional<OpenFile>> Directory::openFileThroughLinks(std::string_view name) const {
  std::string path = joinPath(path_, name);
  int fd = ::openat(fdOf(handle_.get()), std::string(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::optional<OpenFile>();
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return std::optional<OpenFile>(OpenFile(fd, std::move(path)));
}

Result<NewFile> Directory::createFile(std::string_view name, FileIdentity* made) const {
  auto file = TRY(createFileUnlessTaken(name, made));
  if (!file) return std::unexpected(osError("open", joinPath(path_, name), EEXIST));
  return std::move(*file);
}

Result<std::optional<NewFile>> Directory::createFileUnlessTaken(std::string_view name, FileIdentity* made) const {
  std::string path = madePath(name);
  int fd = ::openat(fdOf(handle_.get()), std::string(name).c_str(), kNewFileFlags, 0600);
  if (fd < 0 && errno == EEXIST) return std::optional<NewFile>();
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  NewFile file(fd, path);
  // Whatever was made must be a file on disk, never a device.
  EntryStatus status = TRY(statusOfHandle(fd, path));
  if (status.kind != EntryKind::regular) return fail("open " + path + ": not a file on disk");
  if (made != nullptr) *made = status.identity;
  return std::optional<NewFile>(std::move(file));
}

Status Directory::rename(std::string_view from, std::string_view to) const {
  int fd = fdOf(handle_.get());
  if (::renameat(fd, std::string(from).c_str(), fd, std::string(to).c_str()) != 0) {
    return fail("rename " + joinPath(path_, from) + " " + joinPath(path_, to) + ": " + osReason(errno));
  }
  return {};
}

Status Directory::remove(std::string_view name) const {
  if (::unlinkat(fdOf(handle_.get()), std::string(name).c_str(), 0) != 0) {
    return std::unexpected(osError("unlink", joinPath(path_, name), errno));
  }
  return {};
}

void Directory::sync() const {
  ::fsync(fdOf(handle_.get()));
}

Status Directory::restrictToOwner() const {
  if (::fchmod(fdOf(handle_.get()), 0700) != 0) return std::unexpected(osError("chmod", path_, errno));
  return {};
}

Result<Directory> Directory::makeDirectory(std::string_view name) const {
  std::string path = madePath(name);
  SystemHandle made = TRY(makeDirectoryAt(fdOf(handle_.get()), name, path, nullptr));
  return Directory(made.release(), std::move(path));
}

Status Directory::enterNew(std::string_view name, FileIdentity* made) {
  // The path grows first, for the messages, and shrinks again on failure.
  const std::size_t before = path_.size();
  if (!path_.empty() && !isPathSeparator(path_.back())) path_ += '/';
  path_ += name;
  Status entered = [&]() -> Status {
    handle_ = TRY(makeDirectoryAt(fdOf(handle_.get()), name, path_, made));
    return {};
  }();
  if (!entered) path_.resize(before);
  return entered;
}

void Directory::removeMade(std::string_view name, const FileIdentity& identity) const {
  std::string entry(name);
  int fd = fdOf(handle_.get());
  struct stat st{};
  if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  EntryStatus there = statusOf(st);
  if (there.identity != identity || there.kind == EntryKind::symlink) return;
  // rmdir refuses a directory that is not empty.
  ::unlinkat(fd, entry.c_str(), there.kind == EntryKind::directory ? AT_REMOVEDIR : 0);
}

}  // namespace korvane
