// One hop of an exchange as libcurl carries it: the callbacks that take the
// answer's head and body within their caps, and the watch that stops a hop
// on which nothing has moved for the time-out.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/client/curl_api.h"
#include "cli/client/http.h"
#include "cli/os/interrupt_notice.h"
#include "cli/util/error.h"
#include "cli/util/progress.h"

namespace korvane {

// What one hop's answer brought, filled in by libcurl's callbacks.
struct Transfer {
  using Clock = std::chrono::steady_clock;

  std::size_t limit = 0;
  const BeforeBody* beforeBody = nullptr;

  int status = 0;
  std::string location;
  std::vector<std::string> setCookies;
  bool headersDone = false;
  bool redirect = false;  // a redirect to follow: its body is not wanted
  // The request asked whether to send its body (Expect: 100-continue), and
  // a server or proxy that does not take the question refused it (417)
  // before any of the body went out: the request is to be made again
  // without asking.
  bool asked = false;
  bool askingRefused = false;
  std::optional<Error> hookError;
  // Bytes of the head (interim answers included) and of the trailers after
  // a chunked body; the cap one of them went past.
  std::size_t headBytes = 0;
  std::size_t trailerBytes = 0;
  std::optional<std::string_view> pastCap;
  std::string body;
  // Body bytes came after the head that ended last: a line that begins
  // with "HTTP/" is then one of its trailers, never a new answer's head.
  bool bodyCame = false;
  bool overLimit = false;
  bool outOfMemory = false;

  Progress* progress = nullptr;
  Stage stage = Stage::idle;

  // A write's body, which libcurl takes as it goes (sendBody): a view of
  // the request, which stays in place until the transfer has ended. Once
  // all of it is handed over, the service may carry the write out whatever
  // becomes of korvane, and `notice` (when set) is armed.
  std::string_view sending;
  std::size_t handed = 0;
  InterruptNotice* notice = nullptr;

  // Movement: the counts of body bytes last seen each way and when one of
  // them, or a line of the answer's head, last moved. The watch begins
  // once the connection stands; until then libcurl's time-out for
  // connecting holds.
  Clock::duration stallLimit{};
  bool connected = false;
  Clock::time_point lastMoved{};
  curl_off_t sent = 0;
  curl_off_t received = 0;

  // Set when the transfer was stopped because nothing moved.
  struct Stall {
    Clock::duration still{};  // the time-out that passed
    bool sending = false;     // stopped before the request's body was all out
    curl_off_t done = 0;
    curl_off_t total = 0;  // 0: not known
  };
  std::optional<Stall> stall;
};

// Hands `t` to libcurl's callbacks for the next transfer of `curl`; `t`
// must stay in place until it has ended.
void watchTransfer(const CurlApi& curlLib, CURL* curl, Transfer& t);

// Has the next transfer of `curl` send `t.sending` as a write's body: at
// most once, never again from its start once any of it was handed over.
void sendBodyOnce(const CurlApi& curlLib, CURL* curl, Transfer& t);

// How a hop stopped for standing still is reported.
std::string stallReason(const Transfer::Stall& stall);

}  // namespace korvane
