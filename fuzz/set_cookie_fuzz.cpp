// The Set-Cookie parser, and the jar that stores what it yields.
#include <cstdint>
#include <string_view>

#include "cli/client/cookie_jar.h"
#include "cli/client/set_cookie.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto cookie = korvane::parseSetCookie(line);
  if (!cookie) return 0;
  korvane::CookieJar jar;
  korvane::CookieUrl url{false, "127.0.0.1", "/api/session"};
  korvane::Time now = korvane::Time::now();
  jar.store(url, *cookie, now);
  (void)jar.header(url, now);
  return 0;
}
