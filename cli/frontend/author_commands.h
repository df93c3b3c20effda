// The authors' commands: pack, which builds a directory's package, or reads
// a ZIP file's entries, and sends nothing, and status, which compares a
// directory or a ZIP file with a published version by the version's record
// alone.
#pragma once

#include <string>

#include "cli/client/client.h"
#include "cli/frontend/args.h"
#include "cli/util/error.h"

namespace korvane {

// pack DIR|ZIP [-o FILE]: run before any origin is chosen; it reads no
// session and talks to no service.
Result<std::string> packWork(const Args& args);
// status WORK DIR|ZIP [--version N].
Result<std::string> workStatus(const Args& args, Client& client, const std::string& workPath);

}  // namespace korvane
