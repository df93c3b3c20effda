/*
 * Checks the URL functions with one table per function. A row marks an expected refusal with a
 * nullptr or a false flag, and the loop settles that case first, so a result is dereferenced only
 * once it is known to exist. The rows mostly pin down what is kept as written and what is
 * normalised, which differs from function to function.
 */
#include "cli/client/url.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(Url, ParseOrigin) {
  struct Case {
    std::string given;
    const char* scheme;  // nullptr when refused
    const char* host;
  };
  // Only the scheme is put in small letters; the host keeps its case and even a default port. A
  // lone "/" already counts as a path.
  const Case cases[] = {
      {"https://korvane.example", "https", "korvane.example"},
      {"HTTP://Example.COM:443", "http", "Example.COM:443"},
      {"http://[::1]:8080", "http", "[::1]:8080"},
      {"http://a.example/", nullptr, nullptr},
      {"http://a.example/x", nullptr, nullptr},
      {"http://u@a.example", nullptr, nullptr},
      {"http://a.example?", nullptr, nullptr},
      {"http://a.example#", nullptr, nullptr},
      {"ftp://a.example", nullptr, nullptr},
      {"http://", nullptr, nullptr},
      {"http:a.example", nullptr, nullptr},
      {"a.example", nullptr, nullptr},
      {std::string("http://a\0b", 10), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto url = parseOrigin(c.given);
    if (c.scheme == nullptr) {
      EXPECT_FALSE(url) << c.given;
      continue;
    }
    ASSERT_TRUE(url) << c.given;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
  }
}

TEST(Url, ResolveReference) {
  struct Case {
    const char* base;
    const char* reference;
    const char* resolved;  // nullptr when either does not parse
  };
  // "../../x" drops "w1x", then climbs from /api/works/ to the root, giving "/x". "?y=2" keeps the
  // path and replaces only the query. An absolute reference comes back with its capitals intact.
  const Case cases[] = {
      {"http://h:1/api/works/w1x?x=1", "/r1", "http://h:1/r1"},
      {"http://h:1/api/works/w1x?x=1", "r2", "http://h:1/api/works/r2"},
      {"http://h:1/api/works/w1x?x=1", "?y=2", "http://h:1/api/works/w1x?y=2"},
      {"http://h:1/api/works/w1x", "../../x", "http://h:1/x"},
      {"http://h:1/api/works/w1x", "//other:2/p", "http://other:2/p"},
      {"http://h:1/api/works/w1x", "HTTPS://Other/x", "HTTPS://Other/x"},
      {"http://h:1/api/works/w1x", "http://a b/", nullptr},
      {"http://a b/", "/r1", nullptr},
  };
  for (const auto& c : cases) {
    auto resolved = resolveReference(c.base, c.reference);
    if (c.resolved == nullptr) {
      EXPECT_FALSE(resolved) << c.reference;
      continue;
    }
    ASSERT_TRUE(resolved) << c.reference;
    EXPECT_EQ(*resolved, c.resolved);
  }
}

TEST(Url, SchemeAndHost) {
  struct Case {
    const char* url;
    const char* scheme;  // nullptr when the URL does not parse
    const char* host;
  };
  // The host ends at the first "/", "?" or "#", so the slash in "?x=/y" plays no part. A URL
  // without "://" still parses and gives an empty host.
  const Case cases[] = {
      {"HTTP://User:pw@Host.example:80/p?q#f", "http", "Host.example:80"},
      {"https://h:1?x=/y", "https", "h:1"},
      {"http://[::1]:8080#f", "http", "[::1]:8080"},
      {"mailto:x", "mailto", ""},
      {"http://a b/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto url = schemeAndHost(c.url);
    if (c.scheme == nullptr) {
      EXPECT_FALSE(url) << c.url;
      continue;
    }
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->scheme, c.scheme) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
  }
}

TEST(Url, CookieUrlOf) {
  struct Case {
    const char* url;
    bool parses;
    bool secure;
    const char* host;
    const char* path;
  };
  // Unlike schemeAndHost, the host loses its port, brackets and capitals here. The last slash of
  // "/a/b/" survives because it is followed by an empty segment.
  const Case cases[] = {
      {"HTTPS://Host.Example:8443/api/works?x=1#f", true, true, "host.example", "/api/works"},
      {"http://[::1]:80", true, false, "::1", "/"},
      {"http://h/a/b/", true, false, "h", "/a/b/"},
      {"http://h?x=/y", true, false, "h", "/"},
      {"http://a b/", false, false, "", ""},
  };
  for (const auto& c : cases) {
    auto url = cookieUrlOf(c.url);
    // Compares presence both ways, so an unexpected result fails as surely as a missing one.
    ASSERT_EQ(url.has_value(), c.parses) << c.url;
    if (!url) continue;
    EXPECT_EQ(url->secure, c.secure) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->path, c.path) << c.url;
  }
}

TEST(Url, SameSitePath) {
  struct Case {
    const char* reference;
    const char* path;  // nullptr when it leaves the site or does not parse
  };
  // In "///api/x" the host is written but empty, so the reference stays on the site and the path
  // is "/api/x". An empty fragment passes too, though parseOrigin refuses one. Escapes are decoded
  // without resolving dots: "a%2e%2e" becomes the plain name "a..".
  const Case cases[] = {
      {"/api/works?x=1", "/api/works"},
      {"/api/a%2e%2e/%5c/b", "/api/a../\\/b"},
      {"/api/x#", "/api/x"},
      {"api/x", "api/x"},
      {"///api/x", "/api/x"},
      {"//evil.example/api/x", nullptr},
      {"http:/api/x", nullptr},
      {"/api/x#f", nullptr},
      {"/api/a b", nullptr},
  };
  for (const auto& c : cases) {
    auto path = sameSitePath(c.reference);
    if (c.path == nullptr) {
      EXPECT_FALSE(path) << c.reference;
      continue;
    }
    ASSERT_TRUE(path) << c.reference;
    EXPECT_EQ(*path, c.path) << c.reference;
  }
}

}  // namespace
}  // namespace korvane
