// Whether a place is private enough to keep a secret in (the session
// cookie): as OpenSSH judges ~/.ssh, it must belong to the user and be
// writable by nobody else. Another local user who made the directory first
// could otherwise plant a session or read the one korvane saves there.
#pragma once

#include <string>
#include <string_view>

#include "cli/util/error.h"

namespace korvane {

// Fine when nothing is at `path`; an error naming `path` when what is there
// belongs to another user or, unless `ownerOnly`, is writable by its group
// or by others. `what` names the place in the message ("Session
// directory").
Status checkPrivate(const std::string& path, std::string_view what, bool ownerOnly = false);

}  // namespace korvane
