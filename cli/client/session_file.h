// The session file: where it lies and what it holds. It is korvane's only
// persistent state, one compact JSON object per service origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/client/cookie.h"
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

// The first 20 hex digits of the SHA-256 of the origin text, then
// ".session.json".
std::string sessionFileName(std::string_view origin);

// Members in record order, compact, the strings by the JSON writing rules.
Result<std::string> encodeSessionFile(const SessionFile& file);

// Fails with the JSON reader's message for anything that is not a session
// file; the caller decides how to report it.
Result<SessionFile> decodeSessionFile(std::string bytes);

}  // namespace korvane
