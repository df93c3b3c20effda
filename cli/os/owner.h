// Whether a place is private enough to keep a secret in (the session
// cookie): as OpenSSH judges ~/.ssh, it must belong to the user and be
// writable by nobody else. Another local user who made the directory first
// could otherwise plant a session or read the one korvane saves there.
// What is judged is an open handle, the one that is then read or written
// through, so that a place swapped after the judging is never used.
#pragma once

#include <string_view>

#include "cli/os/directory.h"
#include "cli/util/error.h"

namespace korvane {

// Fine when the open directory or file belongs to the user and, unless
// `ownerOnly`, is writable by nobody else; else an error naming its path.
// `what` names the place in the message ("Session directory").
Status checkPrivate(const Directory& dir, std::string_view what, bool ownerOnly = false);
Status checkPrivate(const OpenFile& file, std::string_view what, bool ownerOnly = false);

}  // namespace korvane
