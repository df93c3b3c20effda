#include "cli/client/http_transfer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli/client/header_text.h"
#include "cli/util/byte_text.h"
#include "cli/util/unicode.h"

namespace korvane {

namespace {

using Clock = Transfer::Clock;

// How a transfer that stopped moving is reported, after libcurl's words
// for its own time-outs: how long nothing moved, then how far it had come,
// as the progress line counts it.
constexpr std::string_view kStalled = "Operation timed out: nothing moved for ";
constexpr std::string_view kStalledSeconds = " s (";
constexpr std::string_view kStalledOf = " of ";
constexpr std::string_view kStalledSent = " sent)";
constexpr std::string_view kStalledReceived = " received)";

// libcurl keeps every line of an answer's head and trailers, so each is
// capped here, below libcurl's own cap on the head (which leaves trailers
// out) so that ours is the one that speaks.
constexpr std::size_t kHeadLimit = 256 * 1024;
constexpr std::size_t kTrailersLimit = 64 * 1024;
constexpr std::string_view kHeadTooLarge = "Response head exceeds 256 KiB limit";
constexpr std::string_view kTrailersTooLarge = "Response trailers exceed 64 KiB limit";

// Proxy Authentication Required: the proxy's, never the service's.
constexpr int kProxyLogin = 407;
// Expectation Failed: the answer of a server that does not take Expect.
constexpr int kExpectationFailed = 417;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * count;
  std::string_view line = trimHeaderSpace(std::string_view(data, len), LineBreaks::atTheBack);
  // libcurl answered a proxy's demand for a login (407) with the login: the
  // answer's own head begins. It can begin only before the 407's body: once
  // a byte of that came, the 407 is the answer, and a line after it is a
  // trailer, which the proxy may word as it likes ("HTTP/1.1 200 OK: x").
  // libcurl passes over the body of a 407 it answers, so no byte of it
  // comes here; a trailer after that body may then begin a head, but the
  // next answer's head takes its place.
  if (t.headersDone && t.status == kProxyLogin && !t.bodyCame && line.starts_with("HTTP/")) {
    t.headersDone = false;
  }
  if (t.headersDone) {
    // Trailers. The body's count has stopped by now, and a server could
    // send lines of them for ever: they are not movement.
    t.trailerBytes += len;
    if (t.trailerBytes > kTrailersLimit) {
      t.pastCap = kTrailersTooLarge;
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  t.headBytes += len;
  if (t.headBytes > kHeadLimit) {
    t.pastCap = kHeadTooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  // libcurl counts no head bytes; a whole line of the head is movement.
  t.lastMoved = Clock::now();
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a 1xx interim answer, say).
    t.status = 0;
    t.bodyCame = false;
    t.location.clear();
    t.setCookies.clear();
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      int status = 0;
      for (char c : code) {
        if (c < '0' || c > '9') break;
        status = status * 10 + (c - '0');
      }
      t.status = status;
    }
    return len;
  }
  if (line.empty()) {
    if (t.status >= 100 && t.status < 200) return len;
    t.headersDone = true;
    if (isRedirect(t.status) && !t.location.empty()) {
      t.redirect = true;
      return CURL_WRITEFUNC_ERROR;  // stop here; the next hop follows
    }
    // libcurl would send the request again by itself, and its answer's head
    // would be taken for this one's trailers: korvane makes it again.
    if (t.status == kExpectationFailed && t.asked && t.handed == 0) {
      t.askingRefused = true;
      return CURL_WRITEFUNC_ERROR;
    }
    // A proxy's demand for a login is no answer of the service's: nothing
    // in it is the session's, whether libcurl goes on with the login or the
    // exchange ends with it.
    if (t.status != kProxyLogin && t.beforeBody != nullptr && *t.beforeBody) {
      auto status = (*t.beforeBody)(t.status, t.setCookies);
      if (!status) {
        t.hookError = std::move(status.error());
        return CURL_WRITEFUNC_ERROR;
      }
    }
    return len;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name = unicode::asciiLower(trimHeaderSpace(line.substr(0, colon), LineBreaks::atTheBack));
  std::string_view value = trimHeaderSpace(line.substr(colon + 1), LineBreaks::atTheBack);
  if (name == "set-cookie") t.setCookies.emplace_back(value);
  if (name == "location") t.location = std::string(value);
  if (name == "content-length") {
    // Room for the whole body at once, never more than the limit allows.
    std::size_t length = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && ptr == value.data() + value.size()) t.body.reserve(std::min(length, t.limit + 1));
  }
  return len;
}

std::size_t readBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * count;
  if (len != 0) t.bodyCame = true;
  // Hold at most one byte past the limit: that byte is enough to tell an
  // answer over the limit.
  std::size_t room = t.limit + 1 - t.body.size();
  std::size_t take = std::min(len, room);
  // Without a Content-Length, room for the whole limit is reserved at once:
  // growing by steps would hold two copies while it moves. Pages that are
  // never written cost nothing.
  if (t.body.size() + take > t.body.capacity()) t.body.reserve(t.limit + 1);
  t.body.append(data, take);
  if (t.body.size() > t.limit) {
    t.overLimit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// libcurl's callbacks: nothing may be thrown through libcurl, so a failed
// allocation stops the transfer and is reported after it.
template <std::size_t (*Read)(char*, std::size_t, std::size_t, void*)>
std::size_t guarded(char* data, std::size_t size, std::size_t count, void* user) {
  try {
    return Read(data, size, count, user);
  } catch (const std::bad_alloc&) {
    static_cast<Transfer*>(user)->outOfMemory = true;
    return CURL_WRITEFUNC_ERROR;
  }
}

constexpr auto onHeader = guarded<readHeader>;
constexpr auto onBody = guarded<readBody>;

// The connection stands and the request is about to go out: the watch for
// a transfer that stopped moving begins. A write without a body is all
// handed over now.
int onConnected(void* user, char* /*remoteAddress*/, char* /*localAddress*/, int /*remotePort*/,
                int /*localPort*/) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.lastMoved = Clock::now();
  if (t.notice != nullptr && t.sending.empty()) t.notice->arm();
  return CURL_PREREQFUNC_OK;
}

// libcurl takes a write's body piece by piece, once the service has said
// to go on (or has kept silent for the wait) when it was asked first.
std::size_t sendBody(char* buffer, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t take = std::min(size * count, t.sending.size() - t.handed);
  std::memcpy(buffer, t.sending.data() + t.handed, take);
  t.handed += take;
  if (t.handed == t.sending.size() && t.notice != nullptr) t.notice->arm();
  return take;
}

// libcurl would send the body again from its start. Only while none of it
// has been handed over, so that no byte of a write reaches the service
// twice; or when the answer in hand is a proxy's demand for a login, which
// it did not pass on, and libcurl sends the request again with the login.
int rewindBody(void* user, curl_off_t offset, int origin) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET || (t.handed != 0 && t.status != kProxyLogin)) return CURL_SEEKFUNC_FAIL;
  t.handed = 0;
  return CURL_SEEKFUNC_OK;
}

// libcurl's count of the bytes of one hop: a request's body goes out, the
// service works on it, then the answer comes in. libcurl calls this at
// least about once a second, also while nothing moves; a hop on which no
// byte has moved either way for the limit is stopped here. Nothing here
// allocates or throws.
int onTransferInfo(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                   curl_off_t upNow) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (upNow != t.sent || downNow != t.received) {
    t.sent = upNow;
    t.received = downNow;
    t.lastMoved = now;
  } else if (t.connected && now - t.lastMoved >= t.stallLimit) {
    const bool sending = downNow <= 0 && upTotal > 0 && upNow < upTotal;
    // The limit, not the time measured: the watch looks about once a second
    // and may look late on a busy machine, and the limit is what the user
    // can change and compare.
    t.stall = Transfer::Stall{t.stallLimit, sending, sending ? upNow : downNow, sending ? upTotal : downTotal};
    return 1;  // libcurl ends the transfer
  }
  if (t.progress == nullptr) return 0;
  Stage stage = Stage::receiving;
  if (downNow <= 0) stage = upTotal > 0 && upNow < upTotal ? Stage::sending : Stage::waiting;
  const bool receiving = stage != Stage::sending;
  curl_off_t total = receiving ? downTotal : upTotal;
  auto known = total > 0 ? static_cast<std::uint64_t>(total) : 0;
  if (stage != t.stage) {
    t.progress->begin(stage, known);
    t.stage = stage;
  } else {
    t.progress->resize(known);
  }
  curl_off_t done = receiving ? downNow : upNow;
  t.progress->reach(done > 0 ? static_cast<std::uint64_t>(done) : 0);
  return 0;
}

}  // namespace

void watchTransfer(const CurlApi& curlLib, CURL* curl, Transfer& t) {
  curlLib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curlLib.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curlLib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curlLib.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curlLib.easy_setopt(curl, CURLOPT_PREREQFUNCTION, onConnected);
  curlLib.easy_setopt(curl, CURLOPT_PREREQDATA, &t);
  curlLib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
  curlLib.easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curlLib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

void sendBodyOnce(const CurlApi& curlLib, CURL* curl, Transfer& t) {
  curlLib.easy_setopt(curl, CURLOPT_POST, 1L);
  curlLib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.sending.size()));
  curlLib.easy_setopt(curl, CURLOPT_READFUNCTION, sendBody);
  curlLib.easy_setopt(curl, CURLOPT_READDATA, &t);
  curlLib.easy_setopt(curl, CURLOPT_SEEKFUNCTION, rewindBody);
  curlLib.easy_setopt(curl, CURLOPT_SEEKDATA, &t);
}

std::string stallReason(const Transfer::Stall& stall) {
  // Whole seconds, as the time-out is set.
  auto still = std::chrono::duration_cast<std::chrono::seconds>(stall.still).count();
  std::string reason = std::string(kStalled) + std::to_string(still) + std::string(kStalledSeconds);
  reason += byteText(static_cast<double>(std::max<curl_off_t>(stall.done, 0)));
  if (stall.total > 0) reason += std::string(kStalledOf) + byteText(static_cast<double>(stall.total));
  reason += stall.sending ? kStalledSent : kStalledReceived;
  return reason;
}

}  // namespace korvane
