#include "cli/client/http_transfer.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <initializer_list>
#include <string>
#include <string_view>

namespace korvane {
namespace {

using Callback = std::size_t (*)(char*, std::size_t, std::size_t, void*);

// The callbacks watchTransfer hands to libcurl, caught by a stand-in for
// curl_easy_setopt, so that a test plays libcurl's part line by line.
struct Caught {
  Callback header = nullptr;
  Callback body = nullptr;
  void* headerData = nullptr;
  void* bodyData = nullptr;
};
Caught caught;

// libcurl's own type names an enum last before the variadic part; it is
// passed as the int it is, which clang cannot know.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode catchOption(CURL* /*curl*/, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  if (option == CURLOPT_HEADERFUNCTION) caught.header = va_arg(args, Callback);
  if (option == CURLOPT_WRITEFUNCTION) caught.body = va_arg(args, Callback);
  if (option == CURLOPT_HEADERDATA) caught.headerData = va_arg(args, void*);
  if (option == CURLOPT_WRITEDATA) caught.bodyData = va_arg(args, void*);
  va_end(args);
  return CURLE_OK;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// One step of an answer as libcurl hands it over: a line of a head or of
// the trailers, or a piece of the body.
struct Step {
  enum Kind { line, body } kind;
  std::string_view text;
};

// Feeds `steps` to the callbacks watchTransfer set for `t`; false once one
// of them stops the transfer.
bool feed(Transfer& t, std::initializer_list<Step> steps) {
  CurlApi api{};
  api.easy_setopt = catchOption;
  caught = {};
  watchTransfer(api, nullptr, t);
  EXPECT_EQ(caught.headerData, &t);
  EXPECT_EQ(caught.bodyData, &t);
  for (const Step& step : steps) {
    std::string bytes(step.text);
    Callback take = step.kind == Step::line ? caught.header : caught.body;
    if (take(bytes.data(), 1, bytes.size(), caught.headerData) != bytes.size()) return false;
  }
  return true;
}

constexpr Step line(std::string_view text) {
  return {Step::line, text};
}
constexpr Step body(std::string_view text) {
  return {Step::body, text};
}

TEST(HttpTransfer, AnswerAfterAProxysDemandForALogin) {
  // libcurl answered the proxy's 407 with the login: the service's answer
  // follows as a new head, and it is the one that counts.
  Transfer t;
  t.limit = 100;
  ASSERT_TRUE(feed(t, {line("HTTP/1.1 407 Proxy Authentication Required\r\n"), line("Set-Cookie: proxy=1\r\n"),
                       line("Content-Length: 0\r\n"), line("\r\n"), line("HTTP/1.1 200 OK\r\n"),
                       line("Set-Cookie: s=1\r\n"), line("\r\n"), body("{}")}));
  EXPECT_EQ(t.status, 200);
  EXPECT_TRUE(t.headersDone);
  EXPECT_EQ(t.setCookies, std::vector<std::string>{"s=1"});
  EXPECT_EQ(t.body, "{}");
}

TEST(HttpTransfer, TrailersOfAProxysRefusalStartNoAnswer) {
  // Once the 407's body came, the answer is the 407: a trailer that looks
  // like a status line is a trailer, whatever it says.
  for (std::string_view trailer : {"HTTP/1.1 200 OK: x\r\n", "HTTP/1.1 200 OK\r\n"}) {
    Transfer t;
    t.limit = 100;
    ASSERT_TRUE(feed(t, {line("HTTP/1.1 407 Proxy Authentication Required\r\n"), line("Transfer-Encoding: chunked\r\n"),
                         line("\r\n"), body("{\"ok\": true}"), line(trailer), line("Set-Cookie: s=1\r\n")}));
    EXPECT_EQ(t.status, 407) << trailer;
    EXPECT_TRUE(t.headersDone) << trailer;
    EXPECT_TRUE(t.setCookies.empty()) << trailer;
    EXPECT_EQ(t.trailerBytes, trailer.size() + std::string_view("Set-Cookie: s=1\r\n").size());
  }
}

}  // namespace
}  // namespace korvane
