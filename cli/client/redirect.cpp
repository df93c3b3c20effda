#include "cli/client/redirect.h"

namespace korvane {

namespace {

constexpr int kMaxRequests = 5;  // so at most 4 redirects are followed
constexpr std::string_view kTooManyRedirects = "Too many redirects";
constexpr std::string_view kCrossOrigin = "Refusing cross-origin credential redirect";
constexpr std::string_view kBadLocation = "failed to parse Location header";

}  // namespace

Result<HttpRequest> followRedirect(HttpRequest request, const Redirect& redirect, const OriginUrl& root,
                                   std::string_view method) {
  auto target = resolveReference(request.url, redirect.location);
  if (!target) {
    return exchangeFailure(method, request.url, std::string(kBadLocation) + " \"" + redirect.location + "\"");
  }
  // The count comes first: a fifth redirect is too many wherever it leads.
  if (redirect.requests >= kMaxRequests) return exchangeFailure(method, *target, kTooManyRedirects);
  // Compared as written: another port, even the default one, or another
  // letter case is another origin.
  auto targetRoot = schemeAndHost(*target);
  if (!targetRoot || *targetRoot != root) return exchangeFailure(method, *target, kCrossOrigin);
  // After 301, 302 and 303 a write becomes a GET without a body; 307 and
  // 308 repeat the request as it was.
  if (redirect.status <= 303 && request.method != "GET" && request.method != "HEAD") {
    request.method = "GET";
    request.body.clear();
  }
  request.url = std::move(*target);
  return request;
}

}  // namespace korvane
