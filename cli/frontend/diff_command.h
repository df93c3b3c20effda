// diff: what changed, line by line, between a directory or ZIP file and a
// published version, or between two versions, as one patch in git's form.
#pragma once

#include <string>

#include "cli/client/client.h"
#include "cli/frontend/args.h"
#include "cli/util/error.h"

namespace korvane {

// diff WORK DIR|ZIP [--version N], or diff WORK --from-version A
// --to-version B. Every version is verified as pull verifies it before a
// line is compared; nothing is written.
Result<std::string> showDiff(const Args& args, Client& client, const std::string& workPath);

}  // namespace korvane
