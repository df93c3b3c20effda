// Helpers shared by the Windows halves of the file and tree layers.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "cli/util/error.h"

namespace korvane {

// Opens `path` for reading, sharing it with every other reader and writer;
// `flags` go to CreateFileW. INVALID_HANDLE_VALUE on failure.
HANDLE openForReading(const std::string& path, DWORD flags);

// Writes all of `data`, retrying short writes; 0 or the system's error
// code.
DWORD writeAll(HANDLE handle, std::string_view data);

// Reads at most `limit` + 1 bytes of the open file `handle` into `data`.
Status readCapped(HANDLE handle, const std::string& path, std::size_t limit, std::string& data);

}  // namespace korvane
