// The command runner: one command per process.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cli/util/error.h"
#include "cli/util/version.h"

namespace korvane {
extern const std::string_view kHelpText;

// "Korvane CLI 0.3.0 (linux/amd64)" and a line feed.
std::string versionLine();

// Runs the command in `arguments` (the process arguments without the
// program name); results go to standard output. Each exchange with the
// service gives up after `exchangeTimeout`.
Status run(const std::vector<std::string>& arguments, std::chrono::milliseconds exchangeTimeout);

}  // namespace korvane
