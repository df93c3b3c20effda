// Parsing one Set-Cookie answer header line into a CookieRecord.
#pragma once

#include <optional>
#include <string_view>

#include "cli/client/cookie.h"

namespace korvane {

// The cookie that `line` (the header's value, without "Set-Cookie:") sets,
// or nullopt when the line does not parse: no "=" in its first part, an
// invalid name or an invalid value. Attributes that do not parse are kept in
// `Unparsed` and never fail the line.
std::optional<CookieRecord> parseSetCookie(std::string_view line);

}  // namespace korvane
