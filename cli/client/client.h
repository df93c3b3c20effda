// The Client: korvane's one connection to the service, bound to one origin,
// with the session that a login left behind.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/client/cookie.h"
#include "cli/client/http.h"
#include "cli/client/url.h"
#include "cli/json/json.h"
#include "cli/util/error.h"
#include "cli/util/progress.h"

namespace korvane {

inline constexpr std::string_view kBadOrigin = "Use an http(s) origin without credentials, path, query or fragment.";
inline constexpr std::string_view kSessionCookie = "korvane_session";
inline constexpr std::size_t kAnswerLimit = 36 * 1024 * 1024;

struct Client {
  std::string origin;  // as given, less every trailing "/"
  OriginUrl root;
  std::unique_ptr<HttpClient> http;
  std::string path;  // this origin's session file
  std::string csrf;  // in memory only
  std::optional<CookieRecord> cookie;

  // Writes the session file when a session cookie is known; does nothing
  // otherwise. The file is replaced whole by a rename, never removed first.
  Status save() const;

  // One exchange with the service: `path` (starting with "/", query
  // included) is appended to the origin. Yields the answer body of a status
  // below 400; a refusal becomes an error with the status. `progress`,
  // when given, counts the bytes of this exchange (not of the CSRF fetch
  // that may come first).
  Result<std::string> request(std::string_view path, std::string_view method, std::string body,
                              std::string_view contentType, Progress* progress = nullptr);
  // request() with a JSON body, or with none.
  Result<std::string> json(std::string_view path, std::string_view method,
                           const std::optional<json::Value>& value = std::nullopt);
};

// Validates the origin, finds its session file and loads a live saved
// session. Each exchange of the client gives up once nothing has moved for
// `exchangeTimeout`.
Result<Client> newClient(std::string_view origin, std::chrono::milliseconds exchangeTimeout);

}  // namespace korvane
