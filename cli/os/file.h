// File-system helpers whose errors read like "open PATH: permission denied".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/os/system_handle.h"
#include "cli/util/error.h"

namespace korvane {

// The system's reason for its error code `err` (errno on POSIX systems,
// the last-error code on Windows), in small letters.
std::string osReason(int err);
// "OP PATH: reason".
Error osError(std::string_view op, std::string_view path, int err);
// "OP PATH: " and the system's words for "file exists".
Error alreadyExists(std::string_view op, std::string_view path);
// "OP PATH: " and the system's words for "no such file".
Error notFound(std::string_view op, std::string_view path);
// "OP PATH: is a symbolic link", for a link where korvane refuses one on
// purpose: the system's own words ("not a directory") would not tell why.
Error linkRefused(std::string_view op, std::string_view path);

// The user's configuration directory as the system names it:
// $XDG_CONFIG_HOME or ~/.config on POSIX systems, the roaming application
// data folder on Windows.
Result<std::string> userConfigDirectory();

// The whole file, or nullopt when nothing is at `path` (a dangling link
// included). Opening never blocks, so a FIFO reads as empty. At most
// `limit` + 1 bytes are read: more than `limit` means "too long".
Result<std::optional<std::string>> readFileIfExists(const std::string& path, std::size_t limit);

// Reads at most `limit` + 1 bytes, whatever the file system says of the
// size: a file that grows, a pipe or a device cannot make korvane read on
// without end. More than `limit` bytes in the result means "too long".
Result<std::string> readFileCapped(const std::string& path, std::size_t limit);
// The same into `data`, whose buffer is reused.
Status readFileCapped(const std::string& path, std::size_t limit, std::string& data);

// Creates `path` and its missing parents with `mode`; an existing directory
// is fine, anything else in the way is an error.
Status makeDirectories(const std::string& path, unsigned mode);
// Creates the one directory `path` with `mode` ("mkdir PATH: reason"); with
// `existingIsFine`, whatever is there already passes.
Status makeDirectory(const std::string& path, unsigned mode, bool existingIsFine = false);

// Whether anything is at `path`, a link or a dangling link included.
Result<bool> exists(const std::string& path);

// A file korvane makes: created exclusively (never an existing file, never
// through a link), readable and writable by its owner only, and checked to
// be a file on disk once open. Errors read "write PATH: reason".
class NewFile {
 public:
  static Result<NewFile> create(const std::string& path);
  // The same, but nullopt when something is at `path` already.
  static Result<std::optional<NewFile>> createUnlessTaken(const std::string& path);
  // Closed when it goes, if close() was not called.

  // Sets the permission to owner-only again, whatever the umask did.
  Status restrictToOwner();
  // All of `data`, retrying short writes.
  Status write(std::string_view data);
  Status sync();
  Status close();
  const std::string& path() const { return path_; }

 private:
  friend class Directory;  // makes files relative to a directory it holds
  NewFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  SystemHandle handle_;
  std::string path_;  // for messages
};

// Whether `c` separates the parts of a path: '/', and on Windows '\\' too.
bool isPathSeparator(char c);
// The separator the system writes: '/', on Windows '\\'.
char pathSeparator();
// `dir` joined with `name` by the system's separator, without doubling one.
std::string joinPath(std::string_view dir, std::string_view name);
// Whether `path` names a device rather than a place in a file system:
// Windows' "\\.\" paths. Never on POSIX systems.
bool isDevicePath(std::string_view path);
// Whether the system opens some names as devices wherever they stand
// (Windows: "con .txt", "COM" with a superscript digit), so that such
// names must be kept out.
bool opensDeviceNames();
// Everything before the last slash: "." without one, "/" for a root entry.
std::string parentDirectory(std::string_view path);
// `path` becomes parentDirectory(path) in place, without a copy.
void toParentDirectory(std::string& path);

}  // namespace korvane
