#include "cli/client/proxy.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ProxySetting, PlaceAndLoginAsLibcurlReadsTheVariable) {
  struct Case {
    std::string_view value;
    std::string place;
    bool https;
    bool login;
  };
  const Case cases[] = {
      {"http://ada:pw@proxy.example:3128", "http://proxy.example:3128", false, true},
      {"http://ada:p%40w@proxy.example:3128/", "http://proxy.example:3128", false, true},
      {"proxy.example:3128", "http://proxy.example:3128", false, false},  // no scheme: http
      {"HTTPS://ada@[::1]:8443", "https://[::1]:8443", true, true},
      {"https://proxy.example", "https://proxy.example", true, false},
      {"http://:pw@proxy.example:3128", "http://proxy.example:3128", false, false},  // no user: no login
      {"http://ada:p@ss@proxy.example:1", "http://proxy.example:1", false, true},    // the last @ ends it
  };
  for (const Case& c : cases) {
    ProxySetting proxy = proxySetting("https_proxy", c.value);
    EXPECT_EQ(proxy.place, c.place) << c.value;
    EXPECT_EQ(proxy.https, c.https) << c.value;
    EXPECT_EQ(proxy.login, c.login) << c.value;
    // The login never shows in what korvane says.
    EXPECT_EQ(proxyLoginRefused(proxy, false).find("pw"), std::string::npos) << c.value;
  }
}

}  // namespace
}  // namespace korvane
