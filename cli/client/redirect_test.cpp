#include "cli/client/redirect.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Redirect, FollowedOrRefused) {
  const OriginUrl root{"http", "h:1"};
  struct Case {
    const char* method;  // of the redirected request
    int status;
    const char* location;
    int requests;
    // The next request's URL and method, the body kept or dropped; or the
    // error when `next` is nullptr.
    const char* next;
    const char* nextMethod;
    bool bodyKept;
    const char* error;
  };
  const Case cases[] = {
      {"GET", 302, "/r1", 1, "http://h:1/r1", "GET", true, nullptr},
      {"GET", 301, "r2?x=1", 2, "http://h:1/api/r2?x=1", "GET", true, nullptr},
      {"GET", 308, "//h:1/r1", 1, "http://h:1/r1", "GET", true, nullptr},
      {"HEAD", 301, "/r1", 1, "http://h:1/r1", "HEAD", true, nullptr},
      {"POST", 301, "/done", 1, "http://h:1/done", "GET", false, nullptr},
      {"POST", 302, "/done", 1, "http://h:1/done", "GET", false, nullptr},
      {"PATCH", 303, "/done", 1, "http://h:1/done", "GET", false, nullptr},
      {"POST", 307, "/done", 1, "http://h:1/done", "POST", true, nullptr},
      {"DELETE", 308, "/done", 1, "http://h:1/done", "DELETE", true, nullptr},
      {"GET", 302, "/r4", 4, "http://h:1/r4", "GET", true, nullptr},
      {"GET", 302, "/r5", 5, nullptr, nullptr, false, "Post \"http://h:1/r5\": Too many redirects"},
      {"GET", 302, "https://h:2/r5", 5, nullptr, nullptr, false, "Post \"https://h:2/r5\": Too many redirects"},
      {"GET", 302, "https://h:1/r1", 1, nullptr, nullptr, false,
       "Post \"https://h:1/r1\": Refusing cross-origin credential redirect"},
      {"GET", 302, "http://h/r1", 1, nullptr, nullptr, false,
       "Post \"http://h/r1\": Refusing cross-origin credential redirect"},
      {"GET", 302, "http://H:1/r1", 1, nullptr, nullptr, false,
       "Post \"http://H:1/r1\": Refusing cross-origin credential redirect"},
      {"GET", 302, "http://other:1/r1", 1, nullptr, nullptr, false,
       "Post \"http://other:1/r1\": Refusing cross-origin credential redirect"},
      {"GET", 302, "http://a b/", 1, nullptr, nullptr, false,
       "Post \"http://h:1/api/x\": failed to parse Location header \"http://a b/\""},
  };
  for (const auto& c : cases) {
    HttpRequest request{c.method, "http://h:1/api/x", {{"X-CSRF-Token", "t"}}, "{}"};
    // The exchange began as a POST; a 303 before may have made it a GET.
    auto next = followRedirect(request, Redirect{c.status, c.location, c.requests}, root, "POST");
    if (c.next == nullptr) {
      ASSERT_FALSE(next) << c.location;
      EXPECT_EQ(next.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(next) << c.location << ": " << next.error().message;
    EXPECT_EQ(next->url, c.next);
    EXPECT_EQ(next->method, c.nextMethod) << c.location;
    EXPECT_EQ(next->body, c.bodyKept ? "{}" : "") << c.location;
    EXPECT_EQ(next->headers, request.headers) << c.location;
  }
}

}  // namespace
}  // namespace korvane
