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

}  // namespace korvane
