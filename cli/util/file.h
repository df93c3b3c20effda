// File-system helpers whose errors read like "open PATH: permission denied".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/util/error.h"

namespace korvane {

// The system's reason for `err`, in small letters.
std::string osReason(int err);
// "OP PATH: reason".
Error osError(std::string_view op, std::string_view path, int err);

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
// The same from the open descriptor `fd`; `path` names it in messages.
Status readCapped(int fd, const std::string& path, std::size_t limit, std::string& data);

// Creates `path` and its missing parents with `mode`; an existing directory
// is fine, anything else in the way is an error.
Status makeDirectories(const std::string& path, unsigned mode);

// Writes all of `data`, retrying short writes and interruptions; errno on
// failure.
int writeAll(int fd, std::string_view data);

// `dir` joined with `name`, without doubling a slash.
std::string joinPath(std::string_view dir, std::string_view name);
// Everything before the last slash: "." without one, "/" for a root entry.
std::string parentDirectory(std::string_view path);

}  // namespace korvane
