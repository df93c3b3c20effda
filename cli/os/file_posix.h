// Helpers shared by the POSIX halves of the file and directory layers.
#pragma once

#include <string>
#include <string_view>

#include "cli/util/error.h"

namespace korvane {

// Reads at most `limit` + 1 bytes of the open file `fd` into `data`.
Status readCapped(int fd, const std::string& path, std::size_t limit, std::string& data);

// Writes all of `data`, retrying short writes and interruptions; errno on
// failure.
int writeAll(int fd, std::string_view data);

}  // namespace korvane
