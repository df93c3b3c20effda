// The redirect rule. Every hop of an exchange carries the session cookie
// and the CSRF token, so korvane follows a redirect only while it stays on
// the origin it was given, and only a few times.
#pragma once

#include <string>
#include <string_view>

#include "cli/client/http.h"
#include "cli/client/url.h"
#include "cli/util/error.h"

namespace korvane {

// A redirect answer as an exchange saw it.
struct Redirect {
  int status = 0;        // 301, 302, 303, 307 or 308
  std::string location;  // the Location header as sent
  int requests = 0;      // requests the exchange has made, the redirected one included
};

// The request that follows `redirect`, the answer to `request`, or why it
// is not followed. `root` is the origin the exchange must stay on; a
// refusal names `method`, the method the exchange began with, as every
// failed exchange does.
Result<HttpRequest> followRedirect(HttpRequest request, const Redirect& redirect, const OriginUrl& root,
                                   std::string_view method);

}  // namespace korvane
