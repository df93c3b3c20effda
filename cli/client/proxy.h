// The proxy libcurl takes for an exchange, as korvane tells it to the user:
// which variable named it, where it is, and whether its URL carries a
// login. libcurl reads the variables itself; korvane reads them the same
// way only to choose the login schemes and to say what went wrong.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

struct ProxySetting {
  std::string variable;  // "http_proxy", "HTTPS_PROXY", "all_proxy", ...
  std::string place;     // the proxy's scheme, host and port, without its login
  bool https = false;    // reached over TLS
  bool login = false;    // its URL carries a user name
};

// The proxy variable libcurl reads for `url`, in its order: `http_proxy`
// (lower case only) for http, `https_proxy` then `HTTPS_PROXY` for https,
// then `all_proxy` and `ALL_PROXY`; none when none is set. `no_proxy` is
// libcurl's business: where it applies, no proxy is asked anything.
std::optional<ProxySetting> proxyFor(std::string_view url);

// Read from `value`, the variable's text.
ProxySetting proxySetting(std::string variable, std::string_view value);

// A proxy's refusal of the login, for either way it may come (a forwarded
// request's 407, or a CONNECT answered 407). `sspi`: an empty login is the
// user's own Windows login.
std::string proxyLoginRefused(const ProxySetting& proxy, bool sspi);

// A CONNECT answered with `status` other than 407: the proxy would not reach
// the service, so nothing of the request went to it.
std::string proxyTunnelRefused(const ProxySetting& proxy, long status);

// A failure of the TLS connection to the proxy itself.
std::string proxyTlsFailed(const ProxySetting& proxy, std::string_view cause);

}  // namespace korvane
