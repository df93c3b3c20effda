// korvane's HTTP layer on libcurl: one connection handle per run, redirects
// followed by our own loop so that the redirect rule runs before each hop,
// and cookies kept in our own jar.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/client/cookie_jar.h"
#include "cli/client/url.h"
#include "cli/util/error.h"
#include "cli/util/progress.h"

namespace korvane {

using Header = std::pair<std::string, std::string>;

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<Header> headers;  // the jar adds Cookie for each hop
  std::string body;             // empty: no body
  // Counts the bytes sent and received, when someone watches; else null.
  Progress* progress = nullptr;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
  bool overLimit = false;  // more than the body limit arrived
  // The final request was a write (a method other than GET and HEAD) and
  // all of it went out: whatever came back, the service may have done it.
  bool writeSentWhole = false;
};

// What korvane tells the user when a write may have been carried out
// although no good answer says so: sending it again could do it twice (two
// works from one upload, say).
inline constexpr std::string_view kMayHaveReceived =
    "the service may have received it, so look (for example with korvane my-works) before sending it again";

// Called once the final answer's headers are in and before its body is
// read, with the status and the answer's Set-Cookie lines in order. An error
// stops the exchange and is returned as it is.
using BeforeBody = std::function<Status(int status, const std::vector<std::string>& setCookies)>;

class HttpClient {
 public:
  // `root` is the origin that redirects must stay on. An exchange fails
  // once no byte has moved either way for `timeout` (connecting, sending,
  // waiting for the answer, receiving), never only because it is long.
  HttpClient(const OriginUrl& root, std::chrono::milliseconds timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange, redirects included. Holds at most `bodyLimit` + 1 bytes
  // of the body: past that the transfer stops and `overLimit` is set.
  Result<HttpAnswer> exchange(HttpRequest request, std::size_t bodyLimit, const BeforeBody& beforeBody);

  CookieJar jar;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "Get", "Post": the first letter as given, the rest in small letters, as
// failed exchanges name their method.
std::string methodWord(std::string_view method);

// The error of an exchange that brought no answer to use: the method as
// methodWord writes it, the URL in double quotes, then the cause.
std::unexpected<Error> exchangeFailure(std::string_view method, std::string_view url, std::string_view cause);

}  // namespace korvane
