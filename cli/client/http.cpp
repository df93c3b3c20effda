#include "cli/client/http.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/client/ca_bundle.h"
#include "cli/client/curl_api.h"
#include "cli/client/header_text.h"
#include "cli/client/http_transfer.h"
#include "cli/client/proxy.h"
#include "cli/client/redirect.h"
#include "cli/client/set_cookie.h"
#include "cli/json/json.h"
#include "cli/os/interrupt_notice.h"
#include "cli/util/unicode.h"

namespace korvane {

namespace {

// Bytes handed to the system are not bytes moved: what the socket still
// holds drains at the link's pace while libcurl counts it as sent. A modest
// send buffer drains in a few seconds even on a slow link, so that a long
// upload is not taken for a stall while its last bytes go out; fast links
// still keep it full.
constexpr int kSendBufferBytes = 256 * 1024;

// Proxy Authentication Required: always the proxy's, never the service's.
constexpr int kProxyLoginStatus = 407;

// A write that failed once all of it had gone out may have been carried out
// all the same.
constexpr std::string_view kSentWhole = "the request went out whole but no whole answer came back (";
constexpr std::string_view kSentWholeAfter = "); ";
// What an interrupt says once all of a write is out and before its answer
// is in.
constexpr std::string_view kInterruptedAfterSending = "interrupted after all of the request was sent; ";

// From this size on, a body waits for the service to say go on (Expect:
// 100-continue), so that a refusal (no login, a proxy's limit on sizes)
// comes before the body and not after all of it went out on a slow link. A
// service or proxy that never says so gets the body after the wait.
// Smaller bodies go at once: the round trip would cost more than it saves.
constexpr std::size_t kAskBeforeSendingFrom = 1024 * 1024;
constexpr long kGoAheadWaitMs = 1000;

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

// The options of a hop that its answer does not change: where it goes,
// through which proxy login, which certificates are trusted, how long
// connecting may take, and the socket's send buffer. libcurl writes its reason for a failure into
// `errorText`, which must outlive the hop. Fails only where the system's CA
// bundle is looked for and none is found, or SSL_CERT_FILE names no file.
Status setOptions(const CurlApi& curlLib, CURL* curl, const std::string& url, std::chrono::milliseconds timeout,
                  char* errorText) {
  curlLib.easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curlLib.easy_setopt(curl, CURLOPT_URL, url.c_str());
  curlLib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curlLib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curlLib.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A proxy that wants a login (given in its URL, http_proxy=http://user:
  // password@host:port) may ask for any scheme libcurl has. libcurl waits
  // for the proxy's challenge and answers the safest scheme it offers; but
  // Negotiate cannot answer with a login from a URL, and once libcurl has
  // picked it (as it does where a proxy offers Negotiate beside Basic, as
  // directory-backed company proxies do) it never falls back. So with a
  // login in the URL, Negotiate is left out; without one it stays, for a
  // Kerberos ticket or, with SSPI, the user's own Windows login.
  const std::optional<ProxySetting> proxy = proxyFor(url);
  const unsigned long schemes = proxy && proxy->login ? CURLAUTH_ANY & ~CURLAUTH_NEGOTIATE : CURLAUTH_ANY;
  curlLib.easy_setopt(curl, CURLOPT_PROXYAUTH, schemes);
  // With SSPI (Windows), an empty login is the user's own Windows login,
  // as the system's programs give an NTLM or Negotiate proxy; a login in
  // the proxy's URL takes its place.
  if ((curlLib.version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSPI) != 0) {
    curlLib.easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":");
  }
  // Certificates as OpenSSL-based tools find them: SSL_CERT_FILE and
  // SSL_CERT_DIR when set, else the system store. Checks stay on. On
  // Windows, Schannel takes the file but has no directory of certificates:
  // libcurl refuses CAPATH there and SSL_CERT_DIR has no effect.
  // A proxy reached over TLS is checked against the same certificates as
  // the service: libcurl keeps a separate store for it, which would
  // otherwise be its built-in default alone.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    TRY(checkNamedCaFile(url));
    curlLib.easy_setopt(curl, CURLOPT_CAINFO, file);
    curlLib.easy_setopt(curl, CURLOPT_PROXY_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curlLib.easy_setopt(curl, CURLOPT_CAPATH, dir);
    curlLib.easy_setopt(curl, CURLOPT_PROXY_CAPATH, dir);
  }
#if defined(KORVANE_SEARCH_CA_BUNDLE)
  // The portable build has no system store of its own: the system's bundle.
  TRY(useSystemCaStore(curlLib, curl, url, proxy && proxy->https));
#endif
  // No limit on a hop's length, only on its standing still: connecting
  // may take the limit, and after that a hop ends once no byte has moved
  // for it (watchTransfer). libcurl's low-speed limit is not that: it
  // judges a speed averaged over some seconds, so it would also end a
  // hop that moves a byte every few seconds, and it ends one that stands
  // still only seconds after the limit.
  curlLib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curlLib.easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, setSendBuffer);
  curlLib.easy_setopt(curl, CURLOPT_SOCKOPTDATA, &kSendBufferBytes);
  return {};
}

// The request's header lines for libcurl: `fields`, the jar's `cookies`,
// korvane's own Expect (asking whether to send the body, or the blank that
// keeps libcurl from asking by its own rule) and the blank that keeps
// libcurl from adding its own Content-Type. Refused when a name or a
// value could break a line; the caller frees the list.
Result<curl_slist*> headerList(const CurlApi& curlLib, const std::vector<Header>& fields, const std::string& cookies,
                               bool askFirst) {
  bool hasContentType = false;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : fields) {
    // Values can come from the service (the CSRF token); one with a line
    // break would add headers of the service's choosing to the request.
    if (!isHttpToken(name) || !isHeaderValue(value)) {
      curlLib.slist_free_all(headers);
      return fail("net/http: invalid header field value for \"" + name + "\"");
    }
    if (unicode::asciiLower(name) == "content-type") hasContentType = true;
    headers = curlLib.slist_append(headers, (name + ": " + value).c_str());
  }
  std::string cookieLine = "Cookie: " + cookies;  // libcurl copies each line
  if (!isHeaderValue(cookies)) {
    curlLib.slist_free_all(headers);
    return fail("net/http: invalid header field value for \"Cookie\"");
  }
  if (!cookies.empty()) headers = curlLib.slist_append(headers, cookieLine.c_str());
  headers = curlLib.slist_append(headers, askFirst ? "Expect: 100-continue" : "Expect:");
  if (!hasContentType) headers = curlLib.slist_append(headers, "Content-Type:");
  return headers;
}

// TLS failures: where the proxy is reached over TLS and no tunnel was
// answered yet, the proxy's own certificate or handshake failed.
bool isTlsFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return true;
    default: return false;
  }
}

// What the proxy, not the service, refused: its login (a forwarded request's
// 407 or a CONNECT answered 407, told alike with status 407), a tunnel to
// the service (the CONNECT's status), or its own TLS connection. None when
// no proxy is set for `url` or the failure was not the proxy's.
std::optional<Error> proxyRefusal(const CurlApi& curlLib, CURL* curl, const std::string& url, CURLcode rc, int status,
                                  const char* errorText) {
  const std::optional<ProxySetting> proxy = proxyFor(url);
  if (!proxy) return std::nullopt;
  const bool sspi = (curlLib.version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSPI) != 0;
  if (rc == CURLE_OK) {
    if (status != kProxyLoginStatus) return std::nullopt;
    return Error{proxyLoginRefused(*proxy, sspi), kProxyLoginStatus};
  }
  long tunnel = 0;
  if (curlLib.easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnel) != CURLE_OK) tunnel = 0;
  if (tunnel == kProxyLoginStatus) return Error{proxyLoginRefused(*proxy, sspi), kProxyLoginStatus};
  if (tunnel >= 300) return Error{proxyTunnelRefused(*proxy, tunnel), static_cast<int>(tunnel)};
  if (proxy->https && tunnel == 0 && isTlsFailure(rc)) {
    return Error{proxyTlsFailed(*proxy, errorText[0] != '\0' ? errorText : curlLib.easy_strerror(rc)), std::nullopt};
  }
  return std::nullopt;
}

// The error object an interrupt writes once all of a write is out: the
// one korvane reports for a failure, made now, since the signal handler
// that writes it can only write what is ready.
std::string interruptNotice(std::string_view method, std::string_view url) {
  std::string cause = std::string(kInterruptedAfterSending) + std::string(kMayHaveReceived);
  std::string message = exchangeFailure(method, url, cause).error().message;
  return json::object(json::Value(json::Value::Object{{"error", std::move(message)}})) + "\n";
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

  // Whether a large body waits for the service to say go on; not after a
  // refusal of the question.
  bool askFirst = true;
  for (int requests = 1;; ++requests) {
    auto parsedUrl = cookieUrlOf(request.url);
    if (!parsedUrl) return transportError(request.url, "invalid URL");
    const CookieUrl& cookieUrl = *parsedUrl;

    curlLib.easy_reset(curl);
    char errorText[CURL_ERROR_SIZE] = {0};
    if (auto set = setOptions(curlLib, curl, request.url, impl_->timeout, errorText); !set) {
      return transportError(request.url, set.error().message);
    }

    Transfer t;
    t.asked = askFirst && request.body.size() >= kAskBeforeSendingFrom;
    curl_slist* headers = TRY(headerList(curlLib, request.headers, jar.header(cookieUrl, Time::now()), t.asked));
    curlLib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    t.limit = bodyLimit;
    t.beforeBody = &beforeBody;
    t.progress = request.progress;
    t.stallLimit = impl_->timeout;
    watchTransfer(curlLib, curl, t);

    bool write = false;
    std::optional<InterruptNotice> notice;
    if (request.method == "GET" && request.body.empty()) {
      curlLib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD" && request.body.empty()) {
      curlLib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      // A write goes out at most once. libcurl sends a request again on a
      // new connection when a kept-alive one dies before the answer; for a
      // merge or an upload that would do it twice. On a connection of its
      // own, a write that fails is only reported; and libcurl gets no byte
      // of its body twice (sendBodyOnce).
      write = true;
      curlLib.easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
      curlLib.easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
      curlLib.easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, kGoAheadWaitMs);
      t.sending = request.body;
      t.notice = &notice.emplace(interruptNotice(method, request.url));
      sendBodyOnce(curlLib, curl, t);
      curlLib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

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
    if (t.askingRefused) {
      // The same request again, with none of its body sent yet: no redirect.
      askFirst = false;
      --requests;
      continue;
    }
    if (t.redirect) {
      request = TRY(
          followRedirect(std::move(request), Redirect{t.status, std::move(t.location), requests}, impl_->root, method));
      continue;
    }
    if (t.overLimit) return HttpAnswer{t.status, std::move(t.body), true};
    if (auto refusal = proxyRefusal(curlLib, curl, request.url, rc, t.status, errorText)) {
      return std::unexpected(std::move(*refusal));
    }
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
