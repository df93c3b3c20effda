#include "cli/client/proxy.h"

#include <array>
#include <cstdlib>

#include "cli/util/unicode.h"

namespace korvane {

namespace {

constexpr std::string_view kProxyAt = "Proxy at ";
constexpr std::string_view kRefusedLogin = " refused the login given in ";
constexpr std::string_view kRefusedOwnLogin = " refused your Windows login (";
constexpr std::string_view kGivesNone = " gives none)";
constexpr std::string_view kWantsLogin = " asks for a login, which ";
constexpr std::string_view kWantsLoginAfter = " does not give (scheme://USER:PASSWORD@HOST:PORT)";
constexpr std::string_view kNoTunnel = " would not connect to the service: HTTP ";

const char* setVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

ProxySetting proxySetting(std::string variable, std::string_view value) {
  ProxySetting proxy;
  proxy.variable = std::move(variable);
  std::string_view scheme = "http";
  if (auto sep = value.find("://"); sep != std::string_view::npos) {
    scheme = value.substr(0, sep);
    value.remove_prefix(sep + 3);
  }
  std::string_view authority = value.substr(0, value.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    // A login with an empty user name is no login: libcurl sends none.
    proxy.login = at > 0 && authority.front() != ':';
    authority.remove_prefix(at + 1);
  }
  const std::string lower = unicode::asciiLower(scheme);
  proxy.https = lower == "https";
  proxy.place = lower + "://" + std::string(authority);
  return proxy;
}

std::optional<ProxySetting> proxyFor(std::string_view url) {
  const bool https = unicode::asciiLower(url.substr(0, 6)) == "https:";
  // http's upper-case name is left out as libcurl leaves it out: a CGI
  // program gets the request's Proxy header under that name.
  const std::array<const char*, 4> names = {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : nullptr,
                                            "all_proxy", "ALL_PROXY"};
  for (const char* name : names) {
    if (name == nullptr) continue;
    if (const char* value = setVariable(name)) return proxySetting(name, value);
  }
  return std::nullopt;
}

std::string proxyLoginRefused(const ProxySetting& proxy, bool sspi) {
  std::string text = std::string(kProxyAt) + proxy.place;
  if (proxy.login) return text + std::string(kRefusedLogin) + proxy.variable;
  if (sspi) return text + std::string(kRefusedOwnLogin) + proxy.variable + std::string(kGivesNone);
  return text + std::string(kWantsLogin) + proxy.variable + std::string(kWantsLoginAfter);
}

std::string proxyTunnelRefused(const ProxySetting& proxy, long status) {
  return std::string(kProxyAt) + proxy.place + std::string(kNoTunnel) + std::to_string(status);
}

std::string proxyTlsFailed(const ProxySetting& proxy, std::string_view cause) {
  return std::string(kProxyAt) + proxy.place + ": " + std::string(cause);
}

}  // namespace korvane
