#include "cli/util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace korvane {

std::string osReason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

Error osError(std::string_view op, std::string_view path, int err) {
  return Error{std::string(op) + " " + std::string(path) + ": " + osReason(err), std::nullopt};
}

Result<std::optional<std::string>> readFileIfExists(const std::string& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(osError("open", path, errno));
  }
  std::string data;
  struct stat st {};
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
      int err = errno;
      ::close(fd);
      return std::unexpected(osError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, std::min(static_cast<std::size_t>(n), limit + 1 - data.size()));
    if (data.size() > limit) break;
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

Result<std::string> readFileCapped(const std::string& path, std::size_t limit) {
  std::string data;
  TRY(readFileCapped(path, limit, data));
  return data;
}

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
  struct stat st {};
  // The size on disk only sizes the buffer, and never beyond the limit: a
  // sparse file may claim a terabyte.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    data.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1);
  }
  while (data.size() <= limit) {
    // Read straight into the buffer's spare room.
    std::size_t room = std::max<std::size_t>(data.capacity() - data.size(), 16384);
    room = std::min(room, limit + 1 - data.size());
    std::size_t at = data.size();
    data.resize(at + room);
    ssize_t n = ::read(fd, data.data() + at, room);
    if (n < 0) {
      data.resize(at);
      if (errno == EINTR) continue;
      return std::unexpected(osError("read", path, errno));
    }
    data.resize(at + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return {};
}

Status makeDirectories(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", path, ENOTDIR));
  }
  // Create the parent first, then this one.
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    std::size_t parentEnd = slash;
    while (parentEnd > 1 && path[parentEnd - 1] == '/') --parentEnd;
    TRY(makeDirectories(path.substr(0, parentEnd), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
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
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace korvane

namespace korvane {

std::string parentDirectory(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace korvane
