#include "cli/client/url.h"

#include <uriparser/Uri.h>

#include "cli/util/unicode.h"

namespace korvane {

namespace {

// A URI parsed by uriparser, its members freed with it.
class ParsedUri {
 public:
  // `text` is a std::string so that even an empty text has an address,
  // which uriparser insists on.
  explicit ParsedUri(const std::string& text) {
    const char* error = nullptr;
    parsed_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &error) == URI_SUCCESS;
  }
  ~ParsedUri() {
    if (parsed_) uriFreeUriMembersA(&uri_);
  }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;

  explicit operator bool() const { return parsed_; }
  const UriUriA& operator*() const { return uri_; }
  const UriUriA* operator->() const { return &uri_; }

 private:
  UriUriA uri_{};
  bool parsed_ = false;
};

std::string_view text(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) return {};
  return std::string_view(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

// The part was written, even if empty: "http://a.example?" has a query.
bool written(const UriTextRangeA& r) {
  return r.first != nullptr;
}

// The part was written and holds something.
bool nonEmpty(const UriTextRangeA& r) {
  return r.first != nullptr && r.afterLast != r.first;
}

}  // namespace

std::optional<OriginUrl> parseOrigin(std::string_view origin) {
  std::string given(origin);
  if (given.find('\0') != std::string::npos) return std::nullopt;
  ParsedUri uri(given);
  if (!uri) return std::nullopt;
  OriginUrl url;
  url.scheme = unicode::asciiLower(text(uri->scheme));
  bool ok = (url.scheme == "http" || url.scheme == "https") && !text(uri->hostText).empty() &&
            !written(uri->userInfo) && uri->pathHead == nullptr && !uri->absolutePath &&
            // Even an empty "?" or "#" would put every request path into
            // the query or fragment.
            !written(uri->query) && !written(uri->fragment);
  if (!ok) return std::nullopt;
  // With no user information, path, query or fragment, everything after
  // "scheme://" is the host and its port as written.
  std::size_t at = given.find("://");
  if (at == std::string::npos) return std::nullopt;
  url.host = given.substr(at + 3);
  return url;
}

std::optional<std::string> resolveReference(const std::string& base, const std::string& reference) {
  ParsedUri baseUri(base);
  if (!baseUri) return std::nullopt;
  ParsedUri relative(reference);
  if (!relative) return std::nullopt;
  UriUriA absolute;
  if (uriAddBaseUriExA(&absolute, &*relative, &*baseUri, URI_RESOLVE_STRICTLY) != URI_SUCCESS) return std::nullopt;
  std::optional<std::string> out;
  int chars = 0;
  if (uriToStringCharsRequiredA(&absolute, &chars) == URI_SUCCESS) {
    std::string resolved(static_cast<std::size_t>(chars) + 1, '\0');
    if (uriToStringA(resolved.data(), &absolute, chars + 1, nullptr) == URI_SUCCESS) {
      resolved.resize(static_cast<std::size_t>(chars));
      out = std::move(resolved);
    }
  }
  uriFreeUriMembersA(&absolute);
  return out;
}

std::optional<OriginUrl> schemeAndHost(const std::string& url) {
  ParsedUri uri(url);
  if (!uri) return std::nullopt;
  OriginUrl out;
  out.scheme = unicode::asciiLower(text(uri->scheme));
  // The authority as written, which the origin's host is compared with
  // byte for byte; uriparser's host part would drop the port.
  std::size_t start = url.find("://");
  if (start != std::string::npos) {
    std::size_t end = url.find_first_of("/?#", start + 3);
    out.host = url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
    std::size_t at = out.host.rfind('@');
    if (at != std::string::npos) out.host = out.host.substr(at + 1);
  }
  return out;
}

std::optional<CookieUrl> cookieUrlOf(const std::string& url) {
  ParsedUri uri(url);
  if (!uri) return std::nullopt;
  CookieUrl out;
  out.secure = unicode::asciiLower(text(uri->scheme)) == "https";
  out.host = unicode::asciiLower(text(uri->hostText));
  for (const UriPathSegmentA* seg = uri->pathHead; seg != nullptr; seg = seg->next) {
    out.path += '/';
    out.path += text(seg->text);
  }
  if (out.path.empty()) out.path.push_back('/');
  return out;
}

std::optional<std::string> sameSitePath(const std::string& reference) {
  ParsedUri uri(reference);
  if (!uri || nonEmpty(uri->scheme) || nonEmpty(uri->hostText) || nonEmpty(uri->fragment)) return std::nullopt;
  std::string decoded;
  if (uri->absolutePath || written(uri->hostText)) decoded = "/";
  for (const UriPathSegmentA* seg = uri->pathHead; seg != nullptr; seg = seg->next) {
    if (seg != uri->pathHead) decoded += '/';
    std::string part(seg->text.first, seg->text.afterLast);
    // Escapes are decoded, so %2e%2e and %5c count as ".." and "\".
    const char* end = uriUnescapeInPlaceExA(part.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    decoded.append(part.data(), static_cast<std::size_t>(end - part.data()));
  }
  return decoded;
}

}  // namespace korvane
