// The one rule for paths inside packages and snapshots: a relative path with
// forward slashes that cannot leave its directory, cannot be read two ways,
// and names nothing Windows refuses to create as an ordinary file.
#pragma once

#include <string_view>

#include "cli/util/error.h"

namespace korvane {

// Fails with "Unsafe path: %q" or "Reserved Windows path: %q", quoting the
// whole path; the first faulty segment decides which.
Status safePath(std::string_view path);

// Fails with "Reserved Windows path: %q", quoting the whole path, when a
// segment is a name that Windows opens as a device wherever it stands,
// though the rule above lets it pass: a device name followed by spaces
// before its extension ("con .txt"), and COM or LPT with a superscript
// digit. Asked where files are written on Windows.
Status windowsDeviceFree(std::string_view path);

}  // namespace korvane
