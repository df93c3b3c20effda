#include "cli/client/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "cli/client/ca_bundle.h"
#include "cli/client/curl_api.h"
#include "cli/client/header_text.h"
#include "cli/client/redirect.h"
#include "cli/client/set_cookie.h"
#include "cli/util/unicode.h"

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes handed to the system are not bytes moved: what the socket still
// holds drains at the link's pace while libcurl counts it as sent. A modest
// send buffer drains in a few seconds even on a slow link, so that a long
// upload is not taken for a stall while its last bytes go out; fast links
// still keep it full.
constexpr int kSendBufferBytes = 256 * 1024;

// How a transfer that stopped moving is reported, after libcurl's words
// for its own time-outs: how long nothing moved, then how far it had come.
constexpr std::string_view kStalled = "Operation timed out: nothing moved for ";
constexpr std::string_view kStalledWith = " milliseconds, with ";
constexpr std::string_view kStalledOutOf = " out of ";
constexpr std::string_view kStalledSent = " bytes sent";
constexpr std::string_view kStalledReceived = " bytes received";

// A write that failed once all of it had gone out may have been carried out
// all the same.
constexpr std::string_view kSentWhole = "the request went out whole but no whole answer came back (";
constexpr std::string_view kSentWholeAfter = "); ";

// libcurl keeps every line of an answer's head and trailers, so each is
// capped here, below libcurl's own cap on the head (which leaves trailers
// out) so that ours is the one that speaks.
constexpr std::size_t kHeadLimit = 256 * 1024;
constexpr std::size_t kTrailersLimit = 64 * 1024;
constexpr std::string_view kHeadTooLarge = "Response head exceeds 256 KiB limit";
constexpr std::string_view kTrailersTooLarge = "Response trailers exceed 64 KiB limit";

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one hop's answer brought, filled in by libcurl's callbacks.
struct Transfer {
  std::size_t limit = 0;
  const BeforeBody* beforeBody = nullptr;

  int status = 0;
  std::string location;
  std::vector<std::string> setCookies;
  bool headersDone = false;
  bool redirect = false;  // a redirect to follow: its body is not wanted
  std::optional<Error> hookError;
  // Bytes of the head (interim answers included) and of the trailers after
  // a chunked body; the cap one of them went past.
  std::size_t headBytes = 0;
  std::size_t trailerBytes = 0;
  std::optional<std::string_view> pastCap;
  std::string body;
  bool overLimit = false;
  bool outOfMemory = false;

  Progress* progress = nullptr;
  Stage stage = Stage::idle;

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
    Clock::duration still{};
    bool sending = false;  // stopped before the request's body was all out
    curl_off_t done = 0;
    curl_off_t total = 0;  // 0: not known
  };
  std::optional<Stall> stall;
};

std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * count;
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
  std::string_view line = trimHeaderSpace(std::string_view(data, len), LineBreaks::atTheBack);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a 1xx interim answer, say).
    t.status = 0;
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
    if (t.beforeBody != nullptr && *t.beforeBody) {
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
// a transfer that stopped moving begins.
int onConnected(void* user, char* /*remoteAddress*/, char* /*localAddress*/, int /*remotePort*/,
                int /*localPort*/) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.lastMoved = Clock::now();
  return CURL_PREREQFUNC_OK;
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
    t.stall = Transfer::Stall{now - t.lastMoved, sending, sending ? upNow : downNow, sending ? upTotal : downTotal};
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

std::string stallReason(const Transfer::Stall& stall) {
  auto still = std::chrono::duration_cast<std::chrono::milliseconds>(stall.still).count();
  std::string reason = std::string(kStalled) + std::to_string(still) + std::string(kStalledWith);
  reason += std::to_string(stall.done);
  if (stall.total > 0) reason += std::string(kStalledOutOf) + std::to_string(stall.total);
  reason += stall.sending ? kStalledSent : kStalledReceived;
  return reason;
}

// Whether the failed hop had handed all of its request to the system: some
// of it went out (a head is far smaller than any send buffer) and all of
// the body.
bool sentWhole(const CurlApi& curlLib, CURL* curl, std::size_t bodySize) {
  long requestBytes = 0;
  curl_off_t bodyBytes = 0;
  if (curlLib.easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes) != CURLE_OK) return false;
  if (curlLib.easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &bodyBytes) != CURLE_OK) return false;
  return requestBytes > 0 && bodyBytes == static_cast<curl_off_t>(bodySize);
}

}  // namespace

std::string methodWord(std::string_view method) {
  if (method.empty()) return {};
  return method.front() + unicode::asciiLower(method.substr(1));
}

std::unexpected<Error> exchangeFailure(std::string_view method, std::string_view url, std::string_view cause) {
  return fail(methodWord(method) + " \"" + std::string(url) + "\": " + std::string(cause));
}

struct HttpClient::Impl {
  const CurlApi* api = nullptr;
  CURL* curl = nullptr;  // made at the first exchange, kept for the run
  OriginUrl root;
  std::chrono::milliseconds timeout{};
};

HttpClient::HttpClient(const OriginUrl& root, std::chrono::milliseconds timeout) : impl_(std::make_unique<Impl>()) {
  impl_->root = root;
  impl_->timeout = timeout;
}

HttpClient::~HttpClient() {
  if (impl_->curl != nullptr) impl_->api->easy_cleanup(impl_->curl);
}

Result<HttpAnswer> HttpClient::exchange(HttpRequest request, std::size_t bodyLimit, const BeforeBody& beforeBody) {
  // A redirect may turn the request into a GET; failures still name the
  // method the exchange began with.
  const std::string method = request.method;
  auto transportError = [&](const std::string& url, std::string_view cause) {
    return exchangeFailure(method, url, cause);
  };
  if (!isHttpToken(request.method)) return fail("net/http: invalid method \"" + request.method + "\"");
  if (impl_->curl == nullptr) {
    impl_->api = TRY(curlApi());
    impl_->curl = impl_->api->easy_init();
    if (impl_->curl == nullptr) return transportError(request.url, "cannot start the HTTP client");
  }
  const CurlApi& curlLib = *impl_->api;
  CURL* curl = impl_->curl;

  for (int requests = 1;; ++requests) {
    auto parsedUrl = cookieUrlOf(request.url);
    if (!parsedUrl) return transportError(request.url, "invalid URL");
    const CookieUrl& cookieUrl = *parsedUrl;

    curlLib.easy_reset(curl);
    char errorText[CURL_ERROR_SIZE] = {0};
    curlLib.easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curlLib.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curlLib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curlLib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curlLib.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Certificates as OpenSSL-based tools find them: SSL_CERT_FILE and
    // SSL_CERT_DIR when set, else the system store. Checks stay on. On
    // Windows, Schannel takes the file but has no directory of certificates:
    // libcurl refuses CAPATH there and SSL_CERT_DIR has no effect.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
      curlLib.easy_setopt(curl, CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
      curlLib.easy_setopt(curl, CURLOPT_CAPATH, dir);
    }
#if defined(KORVANE_SEARCH_CA_BUNDLE)
    // The portable build has no system store of its own: the system's bundle.
    if (auto ca = useSystemCaStore(curlLib, curl, request.url); !ca) {
      return transportError(request.url, ca.error().message);
    }
#endif
    // No limit on a hop's length, only on its standing still: connecting
    // may take the limit, and after that a hop ends once no byte has moved
    // for it (onTransferInfo). libcurl's low-speed limit is not that: it
    // judges a speed averaged over some seconds, so it would also end a
    // hop that moves a byte every few seconds, and it ends one that stands
    // still only seconds after the limit.
    curlLib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->timeout.count()));
    curlLib.easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, setSendBuffer);
    curlLib.easy_setopt(curl, CURLOPT_SOCKOPTDATA, &kSendBufferBytes);

    bool hasContentType = false;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      // Values can come from the service (the CSRF token); one with a line
      // break would add headers of the service's choosing to the request.
      if (!isHttpToken(name) || !isHeaderValue(value)) {
        curlLib.slist_free_all(headers);
        return fail("net/http: invalid header field value for \"" + name + "\"");
      }
      if (unicode::asciiLower(name) == "content-type") hasContentType = true;
      headers = curlLib.slist_append(headers, (name + ": " + value).c_str());
    }
    std::string cookies = jar.header(cookieUrl, Time::now());
    std::string cookieLine = "Cookie: " + cookies;  // libcurl copies each line
    if (!isHeaderValue(cookies)) {
      curlLib.slist_free_all(headers);
      return fail("net/http: invalid header field value for \"Cookie\"");
    }
    if (!cookies.empty()) headers = curlLib.slist_append(headers, cookieLine.c_str());
    headers = curlLib.slist_append(headers, "Expect:");
    if (!hasContentType) headers = curlLib.slist_append(headers, "Content-Type:");
    curlLib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    bool write = false;
    if (request.method == "GET" && request.body.empty()) {
      curlLib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD" && request.body.empty()) {
      curlLib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      // A write goes out at most once. libcurl sends a request again on a
      // new connection when a kept-alive one dies before the answer; for a
      // merge or an upload that would do it twice. On a connection of its
      // own, a write that fails is only reported.
      write = true;
      curlLib.easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
      curlLib.easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
      curlLib.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      curlLib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curlLib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    Transfer t;
    t.limit = bodyLimit;
    t.beforeBody = &beforeBody;
    curlLib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curlLib.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curlLib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curlLib.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    t.progress = request.progress;
    t.stallLimit = impl_->timeout;
    curlLib.easy_setopt(curl, CURLOPT_PREREQFUNCTION, onConnected);
    curlLib.easy_setopt(curl, CURLOPT_PREREQDATA, &t);
    curlLib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    curlLib.easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curlLib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    CURLcode rc = curlLib.easy_perform(curl);
    curlLib.slist_free_all(headers);

    // Every answer's cookies go into the jar, redirects' included.
    if (t.headersDone) {
      Time now = Time::now();
      for (const auto& line : t.setCookies) {
        if (auto cookie = parseSetCookie(line)) jar.store(cookieUrl, *cookie, now);
      }
    }
    if (t.outOfMemory) return fail(std::string(kOutOfMemory));
    if (t.hookError) return std::unexpected(std::move(*t.hookError));
    if (t.redirect) {
      request = TRY(
          followRedirect(std::move(request), Redirect{t.status, std::move(t.location), requests}, impl_->root, method));
      continue;
    }
    if (t.overLimit) return HttpAnswer{t.status, std::move(t.body), true};
    if (rc != CURLE_OK) {
      std::string reason = t.stall                ? stallReason(*t.stall)
                           : t.pastCap            ? std::string(*t.pastCap)
                           : errorText[0] != '\0' ? std::string(errorText)
                                                  : std::string(curlLib.easy_strerror(rc));
      if (write && sentWhole(curlLib, curl, request.body.size())) {
        reason = std::string(kSentWhole) + reason + std::string(kSentWholeAfter) + std::string(kMayHaveReceived);
      }
      return transportError(request.url, reason);
    }
    // A redirect may have turned the write into a GET by now.
    const bool writeNow = request.method != "GET" && request.method != "HEAD";
    return HttpAnswer{t.status, std::move(t.body), false, writeNow && sentWhole(curlLib, curl, request.body.size())};
  }
}

}  // namespace korvane
