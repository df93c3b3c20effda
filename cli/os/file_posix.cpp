/*
 * Carries out path checks, capped reads, folder making and new-file writing with POSIX calls,
 * reporting failures as errors that name the operation, the path and the errno. The two readers
 * that take a path open and close the descriptor themselves; readCapped leaves its caller's
 * descriptor open. A NewFile comes from createUnlessTaken, and close must be its last call, since
 * it gives up the descriptor that write and sync use.
 */
#include "cli/os/file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cli/os/file.h"

namespace korvane {

// Lowers the first letter only: "No such file" becomes "no such file". tolower is undefined for
// negative values, hence the cast to unsigned char.
std::string osReason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

Error alreadyExists(std::string_view op, std::string_view path) {
  return osError(op, path, EEXIST);
}

Error notFound(std::string_view op, std::string_view path) {
  return osError(op, path, ENOENT);
}

bool isPathSeparator(char c) {
  return c == '/';
}

char pathSeparator() {
  return '/';
}

bool isDevicePath(std::string_view /*path*/) {
  return false;
}

bool opensDeviceNames() {
  return false;
}

Result<std::string> userConfigDirectory() {
  // The XDG rules: a relative XDG_CONFIG_HOME is invalid and ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The test for a leading slash also turns away an empty value, which then falls back to HOME
  // like an unset one.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return joinPath(home, ".config");
}

// An empty optional means ENOENT alone; an existing empty file gives an empty string. A result
// longer than `limit` tells the caller that the file was too large.
Result<std::optional<std::string>> readFileIfExists(const std::string& path, std::size_t limit) {
  // Without O_NONBLOCK, opening a FIFO would wait until a writer came.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(osError("open", path, errno));
  }
  std::string data;
  struct stat st{};
  // The size on disk is only a hint, and a sparse file can claim a terabyte.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A FIFO without a writer has nothing to give.
      if (errno == EAGAIN) break;
      // close may overwrite errno, so it is copied first.
      int err = errno;
      ::close(fd);
      return std::unexpected(osError("read", path, err));
    }
    if (n == 0) break;
    // Stops at one byte past the limit: with a limit of 100 and 90 bytes held, a read of 50 adds
    // 11. The break below keeps the subtraction from wrapping.
    data.append(buf, std::min(static_cast<std::size_t>(n), limit + 1 - data.size()));
    if (data.size() > limit) break;
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

// Unlike readFileIfExists, a missing file is an error here, and `data` is emptied even when the
// open fails.
Status readFileCapped(const std::string& path, std::size_t limit, std::string& data) {
  data.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  Status read = readCapped(fd, path, limit, data);
  ::close(fd);
  return read;
}

Status readCapped(int fd, const std::string& path, std::size_t limit, std::string& data) {
  data.clear();
  struct stat st{};
  // The size on disk only sizes the buffer, and never beyond the limit: a
  // sparse file may claim a terabyte.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    data.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1);
  }
  while (data.size() <= limit) {
    // Read straight into the buffer's spare room.
    std::size_t room = std::max<std::size_t>(data.capacity() - data.size(), 16384);
    // With a limit of 20000 and 16384 bytes held, the room is 3617, so the data ends at 20001 at
    // most and the loop stops.
    room = std::min(room, limit + 1 - data.size());
    std::size_t at = data.size();
    data.resize(at + room);
    ssize_t n = ::read(fd, data.data() + at, room);
    if (n < 0) {
      // Drops the unread tail, so that a retry after EINTR continues at the same place.
      data.resize(at);
      if (errno == EINTR) continue;
      return std::unexpected(osError("read", path, errno));
    }
    data.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return {};
}

// Recurses upwards until a folder exists, then makes the missing ones on the way back. For
// "/a/b/c" with only "/a" there, it makes "/a/b", then "/a/b/c".
Status makeDirectories(const std::string& path, unsigned mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", path, ENOTDIR));
  }
  // Create the parent first, then this one.
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // Searching from before the trailing slashes finds the real parent: "/a/b/" gives "/a". A slash
  // at 0 means the parent is the root, which needs no making.
  std::size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    std::size_t parentEnd = slash;
    while (parentEnd > 1 && path[parentEnd - 1] == '/') --parentEnd;
    TRY(makeDirectories(path.substr(0, parentEnd), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // The stat below may overwrite errno, and the error must report mkdir's.
    int err = errno;
    // Someone else may have made it in the meantime.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", path, err));
  }
  return {};
}

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write of 4 bytes out of 10, the next round offers the last 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<bool> exists(const std::string& path) {
  struct stat st{};
  // lstat looks at a link itself, so a link whose target is gone still exists.
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(osError("lstat", path, errno));
}

Status makeDirectory(const std::string& path, unsigned mode, bool existingIsFine) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  if (existingIsFine && errno == EEXIST) return {};
  return std::unexpected(osError("mkdir", path, errno));
}

Result<NewFile> NewFile::create(const std::string& path) {
  auto file = TRY(createUnlessTaken(path));
  if (!file) return std::unexpected(osError("open", path, EEXIST));
  return std::move(*file);
}

Result<std::optional<NewFile>> NewFile::createUnlessTaken(const std::string& path) {
  // O_EXCL makes the check and the creation one step, so two runs cannot both get the name. Mode
  // 0600 keeps the file private from its first moment.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) return std::optional<NewFile>();
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  // The object owns the descriptor from here, so the failing returns below do not close it
  // themselves.
  NewFile file(fd, path);
  // Whatever was made must be a file on disk, never a device.
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(osError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail("open " + path + ": not a file on disk");
  return std::optional<NewFile>(std::move(file));
}

void closeSystemHandle(std::intptr_t handle) {
  ::close(static_cast<int>(handle));
}

Status NewFile::restrictToOwner() {
  // Works on the open descriptor, so it reaches this file even if the path now names another.
  if (::fchmod(static_cast<int>(handle_.get()), 0600) != 0) return std::unexpected(osError("chmod", path_, errno));
  return {};
}

Status NewFile::write(std::string_view data) {
  if (int err = writeAll(static_cast<int>(handle_.get()), data); err != 0)
    return std::unexpected(osError("write", path_, err));
  return {};
}

Status NewFile::sync() {
  if (::fsync(static_cast<int>(handle_.get())) != 0) return std::unexpected(osError("sync", path_, errno));
  return {};
}

Status NewFile::close() {
  // Released before the call, so that the descriptor is not closed a second time, even when close
  // reports a failure.
  int fd = static_cast<int>(handle_.release());
  if (::close(fd) != 0) return std::unexpected(osError("close", path_, errno));
  return {};
}

}  // namespace korvane
