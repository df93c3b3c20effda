// The Client: korvane's one connection to the service, bound to one origin,
// with the session that a login left behind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/client/cookie.h"
#include "cli/util/error.h"

namespace korvane {

// The parts of the origin that the redirect rule compares.
struct OriginUrl {
  std::string scheme;  // in small letters
  std::string host;    // with its port as written, IPv6 brackets included
};

inline constexpr std::string_view kBadOrigin = "Use an http(s) origin without credentials, path, query or fragment.";

struct Client {
  std::string origin;  // as given, less every trailing "/"
  OriginUrl root;
  std::string path;  // this origin's session file
  std::string csrf;  // in memory only
  std::optional<CookieRecord> cookie;

  // Writes the session file when a session cookie is known; does nothing
  // otherwise. The file is replaced whole by a rename, never removed first.
  Status save() const;
};

// Validates the origin, finds its session file and loads a live saved
// session.
Result<Client> newClient(std::string_view origin);

// The origin's scheme and host, or nullopt when it is not an http(s) origin
// without credentials, path, query or fragment.
std::optional<OriginUrl> parseOrigin(std::string_view origin);

}  // namespace korvane
