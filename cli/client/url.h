// URLs as korvane reads them: the origin it is given, the Location of a
// redirect, the parts of a request URL that cookies care about and the path
// of the api command. Only url.cpp speaks to the URL parser (uriparser).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The parts of a URL that the redirect rule compares.
struct OriginUrl {
  std::string scheme;  // in small letters
  std::string host;    // with its port as written, IPv6 brackets included

  bool operator==(const OriginUrl&) const = default;
};

// The parts of a request URL that cookies care about.
struct CookieUrl {
  bool secure = false;  // the scheme is https
  std::string host;     // without port or IPv6 brackets; compared in small letters
  std::string path;     // the URL's path, "/" when empty; no query
};

// The origin's scheme and host, or nullopt when it is not an http(s) origin
// without credentials, path, query or fragment.
std::optional<OriginUrl> parseOrigin(std::string_view origin);

// `reference` (a Location, say) resolved against the URL it came with;
// nullopt when either does not parse.
std::optional<std::string> resolveReference(const std::string& base, const std::string& reference);

// The scheme and the authority without user information of an absolute
// URL; nullopt when it does not parse.
std::optional<OriginUrl> schemeAndHost(const std::string& url);

// The cookie parts of a request URL; nullopt when it does not parse.
std::optional<CookieUrl> cookieUrlOf(const std::string& url);

// The path of a reference that stays on the site it is sent to (no scheme,
// no host, no fragment), its escapes decoded and its query left out;
// nullopt for any other reference.
std::optional<std::string> sameSitePath(const std::string& reference);

}  // namespace korvane
