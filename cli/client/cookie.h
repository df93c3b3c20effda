// One HTTP cookie as korvane keeps it: parsed from a Set-Cookie line and
// stored in the session file member for member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/util/time.h"

namespace korvane {

struct CookieRecord {
  std::string Name;
  std::string Value;  // without enclosing double quotes
  bool Quoted = false;
  std::string Path;
  std::string Domain;
  Time Expires;  // the zero time: no expiry
  std::string RawExpires;
  // 0: no Max-Age; -1: Max-Age 0 or negative (delete at once); else seconds.
  std::int64_t MaxAge = 0;
  bool Secure = false;
  bool HttpOnly = false;
  // 0: none; 1: another value; 2: Lax; 3: Strict; 4: None.
  std::int64_t SameSite = 0;
  bool Partitioned = false;
  std::string Raw;                                   // the whole Set-Cookie line
  std::optional<std::vector<std::string>> Unparsed;  // absent when all parsed
};

}  // namespace korvane
