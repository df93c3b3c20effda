// The publishing commands: upload, push, propose and validate share one
// handler that builds the form and sends it.
#pragma once

#include <string>

#include "cli/client/client.h"
#include "cli/frontend/args.h"
#include "cli/util/error.h"

namespace korvane {

Result<std::string> publish(const Args& args, Client& client, const std::string& workPath);

}  // namespace korvane
