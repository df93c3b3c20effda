// The session file: where it lies, what it holds, and how it is loaded and
// saved. It is korvane's only persistent state, one compact JSON object per
// service origin.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/client/cookie.h"
#include "cli/os/directory.h"
#include "cli/util/error.h"

namespace korvane {

struct SessionFile {
  std::string Origin;
  std::optional<CookieRecord> Cookie;
};

inline constexpr std::string_view kInvalidSession =
    "Invalid saved session; remove only this CLI's session file and log in again.";

// KORVANE_CONFIG when set and not empty, else the user's configuration
// directory joined with "korvane".
Result<std::string> sessionDirectory();

// The folder that holds `path`, a file beside the session files, opened
// and judged private as it is before a session is read from it ("Session
// directory is not private ..."): none when there is no such folder. What
// it holds is then reached through the handle judged.
Result<std::optional<Directory>> openSessionFolder(const std::string& path);

// The first 20 hex digits of the SHA-256 of the origin text, then
// ".session.json"; an error when the digest could not be made.
Result<std::string> sessionFileName(std::string_view origin);

// Members in record order, compact, the strings by the JSON writing rules.
Result<std::string> encodeSessionFile(const SessionFile& file);

// Fails with the JSON reader's message for anything that is not a session
// file; the caller decides how to report it.
Result<SessionFile> decodeSessionFile(std::string bytes);

// The live session cookie saved at `path` for `origin`: none when there is
// no file, when it holds no cookie or when the cookie expired before `now`.
// A file that is not a session file of this origin, or one in a place
// another user could have planted it, is an error.
Result<std::optional<CookieRecord>> loadSession(const std::string& path, std::string_view origin, const Time& now);

// Writes `file` to `path`, making its directory private first. The file is
// replaced whole by a rename, never removed first.
Status saveSession(const std::string& path, const SessionFile& file);

// Runs `hook` once the session's place is judged and before it is read or
// written: a test changes the place in between. Null removes it.
void setSessionHookForTesting(std::function<void()> hook);

}  // namespace korvane
