/*
 * Checks the jar through its two public calls: Set-Cookie lines are parsed and stored, then the
 * Cookie header for a request URL is compared as a whole, so the order of the cookies is tested as
 * well as their choice. One test walks a table of rules at a single fixed moment, with a new jar
 * for each case; the other moves the time forward to see cookies end. The time is handed to the
 * jar as an argument, so the expected headers do not depend on the system clock.
 */
#include "cli/client/cookie_jar.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/client/set_cookie.h"

namespace korvane {
namespace {

// "https://host/path" into its cookie parts; an IPv6 host loses its brackets.
CookieUrl url(std::string_view text) {
  CookieUrl out;
  out.secure = text.starts_with("https://");
  // The text must contain "://", since the position found is used unchecked.
  text.remove_prefix(text.find("://") + 3);
  std::size_t slash = text.find('/');
  // Without a slash the position is npos, and substr then takes all that is left as the host.
  std::string_view host = text.substr(0, slash);
  // The closing bracket must be the last character of the host, so no port may follow it: "[::1]"
  // has 5 characters, and the 3 from index 1 are "::1".
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  out.host = host;
  out.path = slash == std::string_view::npos ? "/" : text.substr(slash);
  return out;
}

Time at(std::int64_t unixSeconds) {
  Time t;
  t.unixSeconds = unixSeconds;
  return t;
}

const Time kNow = at(1'445'412'000);  // 2015-10-21T07:20:00Z

void set(CookieJar& jar, std::string_view from, std::string_view line, const Time& now = kNow) {
  auto cookie = parseSetCookie(line);
  // A line that does not parse fails the test but ends only this helper; the caller goes on
  // without the cookie.
  ASSERT_TRUE(cookie) << line;
  jar.store(url(from), *cookie, now);
}

TEST(CookieJar, SendsWhatTheRulesAllow) {
  using Pairs = std::vector<std::pair<const char*, const char*>>;
  struct Case {
    const char* name;
    Pairs sets;  // answer URL, Set-Cookie line, in order
    Pairs sent;  // request URL, the Cookie header expected
  };
  // Under "refused domains", "a.example.com" does end with "ple.com", but the character before
  // that is an 'm' and not a dot, so u is refused. In the deleting case c=1 survives because its
  // path is "/x" while the deleting line gets the default path "/", and a deletion must match
  // name, domain and path.
  const Case cases[] = {
      {"domain and host-only cookies",
       {{"http://a.example.com/", "d=1; Domain=example.com"}, {"http://a.example.com/", "h=1"}},
       {{"http://a.example.com/", "d=1; h=1"},
        {"http://b.example.com/", "d=1"},
        {"http://example.com/", "d=1"},
        {"http://sub.a.example.com/", "d=1"},
        {"http://A.EXAMPLE.COM/", "d=1; h=1"},
        {"http://notexample.com/", ""},
        {"http://example.com.evil/", ""}}},
      {"a leading dot and capitals in Domain",
       {{"http://A.Example.com/", "d=1; Domain=.EXAMPLE.com"}},
       {{"http://b.example.com/", "d=1"}}},
      {"refused domains",
       {{"http://a.example.com/", "o=1; Domain=other.com"},
        {"http://a.example.com/", "s=1; Domain=b.example.com"},
        {"http://a.example.com/", "t=1; Domain=example.com."},
        {"http://a.example.com/", "u=1; Domain=ple.com"}},
       {{"http://a.example.com/", ""}, {"http://other.com/", ""}, {"http://b.example.com/", ""}}},
      {"an IP address takes only its own address",
       {{"http://127.0.0.1/", "i=1; Domain=127.0.0.1"},
        {"http://127.0.0.1/", "j=1; Domain=0.0.1"},
        {"http://[::1]/", "k=1; Domain=::1"}},
       {{"http://127.0.0.1/", "i=1"}, {"http://1.127.0.0.1/", ""}, {"http://[::1]/", "k=1"}}},
      {"default path",
       {{"http://h/docs/page", "a=1"}, {"http://h/docs/page", "b=1; Path=relative"}, {"http://h/top", "c=1"}},
       {{"http://h/docs", "a=1; b=1; c=1"},
        {"http://h/docs/x", "a=1; b=1; c=1"},
        {"http://h/docsearch", "c=1"},
        {"http://h/", "c=1"}}},
      {"path matching",
       {{"http://h/", "p=1; Path=/docs"}, {"http://h/", "q=1; Path=/docs/"}},
       {{"http://h/docs", "p=1"},
        {"http://h/docs/", "q=1; p=1"},
        {"http://h/docs/x", "q=1; p=1"},
        {"http://h/docsearch", ""},
        {"http://h/Docs", ""},
        {"http://h/", ""}}},
      {"secure cookies only over https",
       {{"https://h/", "s=1; Secure"}, {"https://h/", "n=1"}},
       {{"https://h/", "s=1; n=1"}, {"http://h/", "n=1"}}},
      {"deleting by Max-Age and by a past Expires",
       {{"http://h/", "a=1"},
        {"http://h/", "b=1"},
        {"http://h/", "c=1; Path=/x"},
        {"http://h/", "a=gone; Max-Age=0"},
        {"http://h/", "b=gone; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
        {"http://h/", "c=gone; Max-Age=-1"},
        {"http://h/", "n=new; Max-Age=0"}},
       {{"http://h/x", "c=1"}}},
      {"Max-Age wins over a past Expires",
       {{"http://h/", "m=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60"}},
       {{"http://h/", "m=1"}}},
      {"a replaced cookie keeps its place",
       {{"http://h/", "a=1"}, {"http://h/", "b=1"}, {"http://h/", "a=2"}},
       {{"http://h/", "a=2; b=1"}}},
      {"longer paths first, then older cookies",
       {{"http://h/", "x=1; Path=/"},
        {"http://h/", "y=1; Path=/a/b"},
        {"http://h/", "z=1; Path=/a"},
        {"http://h/", "w=1; Path=/a"}},
       {{"http://h/a/b/c", "y=1; z=1; w=1; x=1"}}},
      {"same name, different paths",
       {{"http://h/", "a=root"}, {"http://h/", "a=deep; Path=/d"}},
       {{"http://h/d", "a=deep; a=root"}, {"http://h/", "a=root"}}},
      {"quoted values go back quoted",
       {{"http://h/", "q=\"x y\""}, {"http://h/", "e=\"\""}, {"http://h/", "p=plain"}},
       {{"http://h/", "q=\"x y\"; e=\"\"; p=plain"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CookieJar jar;
    for (const auto& [from, line] : c.sets) set(jar, from, line);
    for (const auto& [to, want] : c.sent) EXPECT_EQ(jar.header(url(to), kNow), want) << to;
  }
}

TEST(CookieJar, ExpiresWithTime) {
  CookieJar jar;
  set(jar, "http://h/", "m=1; Max-Age=600");
  set(jar, "http://h/", "e=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT");  // kNow + 480
  set(jar, "http://h/", "s=1");
  auto later = [](std::int64_t seconds) { return at(kNow.unixSeconds + seconds); };
  EXPECT_EQ(jar.header(url("http://h/"), later(479)), "m=1; e=1; s=1");
  // 07:28:00 is 480 seconds after kNow. A cookie is sent only while its expiry lies after the
  // present, so at that very second it is already gone.
  EXPECT_EQ(jar.header(url("http://h/"), later(480)), "m=1; s=1");
  // Max-Age counts from the time the cookie was stored.
  EXPECT_EQ(jar.header(url("http://h/"), later(599)), "m=1; s=1");
  EXPECT_EQ(jar.header(url("http://h/"), later(600)), "s=1");
  // Set again after it expired, the cookie is a new one: full lifetime, last in order.
  set(jar, "http://h/", "m=2; Max-Age=600", later(1000));
  // Storing at 1000 first drops the expired m, so the new one finds nothing to replace and is
  // numbered after s. It ends at 1000 + 600 = 1600, which makes 1599 its last second.
  EXPECT_EQ(jar.header(url("http://h/"), later(1599)), "s=1; m=2");
}

}  // namespace
}  // namespace korvane
