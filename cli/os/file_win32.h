// Helpers shared by the Windows halves of the file and directory layers.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "cli/os/account_win32.h"
#include "cli/util/error.h"

namespace korvane {

// Opens `path` for reading, sharing it with every other reader and writer;
// `flags` go to CreateFileW. INVALID_HANDLE_VALUE on failure.
HANDLE openForReading(const std::string& path, DWORD flags);

// Writes all of `data`, retrying short writes; 0 or the system's error
// code.
DWORD writeAll(HANDLE handle, std::string_view data);

// The access list that lets the user alone in, inherited by what is made
// inside: the Windows form of 0600 and 0700. Null, with the error code in
// `err`, when the system cannot give it.
LocalBlock ownerOnlyList(DWORD& err);

// A security descriptor holding `list` as its protected access list, for
// creating a file or folder private from the start.
struct OwnerOnlySecurity {
  LocalBlock list;
  SECURITY_DESCRIPTOR descriptor{};
};
// Fills `security`; 0 or the system's error code.
DWORD makeOwnerOnlySecurity(OwnerOnlySecurity& security);

// Reads at most `limit` + 1 bytes of the open file `handle` into `data`.
Status readCapped(HANDLE handle, const std::string& path, std::size_t limit, std::string& data);

// Whether the error of an open says that nothing is there.
bool isMissing(DWORD err);
// Whether a file stands where a folder of `path` should be: Windows then
// says "path not found", which would read as "nothing there".
bool blockedByFile(const std::string& path);

// Gives the user alone full access to the open object `handle` (opened
// with WRITE_DAC), inherited by what is made inside, and drops every
// inherited entry: the Windows form of 0600 and 0700. 0 or the error code.
DWORD restrictToUser(HANDLE handle);

// MoveFileExW over an existing file, retried while another run has the
// target open for a moment ("rename FROM TO: reason").
Status renameWithRetry(const std::string& from, const std::string& to);

}  // namespace korvane
