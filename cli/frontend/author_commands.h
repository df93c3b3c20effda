// The authors' commands: pack, which builds a directory's package and sends
// nothing, and status, which compares a directory with a published version
// by the version's record alone.
#pragma once

#include <string>

#include "cli/client/client.h"
#include "cli/frontend/args.h"
#include "cli/util/error.h"

namespace korvane {

// pack DIR [-o FILE]: run before any origin is chosen; it reads no session
// and talks to no service.
Result<std::string> packWork(const Args& args);
// status WORK DIR [--version N].
Result<std::string> workStatus(const Args& args, Client& client, const std::string& workPath);

}  // namespace korvane
