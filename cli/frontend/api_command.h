// The raw api command: any same-site endpoint under /api/.
#pragma once

#include <string>

#include "cli/client/client.h"
#include "cli/frontend/args.h"
#include "cli/util/error.h"

namespace korvane {

// True when `path` is a reference to a path on the same site under /api/:
// no scheme, host or fragment, and a decoded path free of ".." and "\".
bool isSameSiteApiPath(const std::string& path);

Result<std::string> callApi(const Args& args, Client& client, const std::string& workPath);

}  // namespace korvane
