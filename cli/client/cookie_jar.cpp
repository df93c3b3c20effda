#include "cli/client/cookie_jar.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "cli/util/unicode.h"

namespace korvane {

namespace {

// Four dotted decimal numbers of 0 to 255, or anything with a colon (an
// IPv6 address arrives without its brackets).
bool isIpAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = host.find('.', start);
    std::string_view part = host.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || ++parts > 4) return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts == 4;
}

// The host is the domain or a name under it; an address has no names under it.
bool domainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return !isIpAddress(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// The folder of the request path: "/docs/page" gives "/docs", "/page" and
// any path that is not absolute give "/".
std::string defaultPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  std::size_t last = path.rfind('/');
  if (last == 0) return "/";
  return std::string(path.substr(0, last));
}

// A cookie path covers the request path itself and whatever lies below it,
// but "/docs" does not cover "/docsearch".
bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (!requestPath.starts_with(cookiePath)) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

Time plusSeconds(const Time& time, std::int64_t seconds) {
  Time out = time;
  out.offsetSeconds = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  out.unixSeconds = time.unixSeconds > kMax - seconds ? kMax : time.unixSeconds + seconds;
  return out;
}

}  // namespace

void CookieJar::store(const CookieUrl& url, const CookieRecord& cookie, const Time& now) {
  std::erase_if(entries_, [&](const Entry& e) { return e.persistent && !e.expires.after(now); });

  Entry entry;
  entry.name = cookie.Name;
  entry.value = cookie.Value;
  entry.quoted = cookie.Quoted;
  entry.secure = cookie.Secure;

  std::string host = unicode::asciiLower(url.host);
  std::string_view domainAttribute = cookie.Domain;
  if (domainAttribute.starts_with('.')) domainAttribute.remove_prefix(1);
  std::string domain = unicode::asciiLower(domainAttribute);
  if (domain.empty()) {
    entry.domain = host;
  } else if (domain.ends_with('.')) {
    return;
  } else if (isIpAddress(host)) {
    if (domain != host) return;
    entry.domain = host;
  } else {
    if (!domainMatches(host, domain)) return;
    entry.domain = domain;
    entry.hostOnly = false;
  }

  entry.path = cookie.Path.starts_with('/') ? cookie.Path : defaultPath(url.path);

  // Max-Age wins over Expires; a cookie that is already over deletes the
  // one it would replace.
  bool expired = false;
  if (cookie.MaxAge < 0) {
    expired = true;
  } else if (cookie.MaxAge > 0) {
    entry.persistent = true;
    entry.expires = plusSeconds(now, cookie.MaxAge);
  } else if (!cookie.Expires.isZero()) {
    entry.persistent = true;
    entry.expires = cookie.Expires;
    expired = !entry.expires.after(now);
  }

  auto old = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.name == entry.name && e.domain == entry.domain && e.path == entry.path;
  });
  if (expired) {
    if (old != entries_.end()) entries_.erase(old);
    return;
  }
  if (old != entries_.end()) {
    // A replaced cookie keeps its place in the header order.
    entry.created = old->created;
    *old = std::move(entry);
    return;
  }
  entry.created = nextCreated_++;
  entries_.push_back(std::move(entry));
}

std::string CookieJar::header(const CookieUrl& url, const Time& now) const {
  std::string host = unicode::asciiLower(url.host);
  std::string_view path = url.path.empty() ? std::string_view("/") : std::string_view(url.path);
  std::vector<const Entry*> chosen;
  for (const Entry& e : entries_) {
    if (e.persistent && !e.expires.after(now)) continue;
    if (e.hostOnly ? host != e.domain : !domainMatches(host, e.domain)) continue;
    if (!pathMatches(path, e.path) || (e.secure && !url.secure)) continue;
    chosen.push_back(&e);
  }
  // The deepest path first, then the oldest cookie.
  std::sort(chosen.begin(), chosen.end(), [](const Entry* a, const Entry* b) {
    return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->created < b->created;
  });
  std::string out;
  for (const Entry* e : chosen) {
    if (!out.empty()) out += "; ";
    out += e->name;
    out += '=';
    if (e->quoted) out += '"';
    out += e->value;
    if (e->quoted) out += '"';
  }
  return out;
}

}  // namespace korvane
