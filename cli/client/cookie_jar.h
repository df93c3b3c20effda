// The in-memory cookie jar of one run: the usual domain, path, secure and
// expiry rules of cookies, without a public-suffix list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/client/cookie.h"
#include "cli/client/url.h"
#include "cli/util/time.h"

namespace korvane {

class CookieJar {
 public:
  // Stores (or, when it is expired or deletes itself, removes) a cookie
  // that an answer for `url` set. Cookies the rules refuse are ignored.
  void store(const CookieUrl& url, const CookieRecord& cookie, const Time& now);

  // The Cookie header value for a request to `url`: "a=1; b=2", or empty.
  std::string header(const CookieUrl& url, const Time& now) const;

 private:
  struct Entry {
    std::string name;
    std::string value;
    bool quoted = false;
    std::string domain;  // in small letters, without a leading dot
    bool hostOnly = true;
    std::string path;
    bool secure = false;
    bool persistent = false;
    Time expires;
    std::uint64_t created = 0;  // order of creation, for the header order
  };
  std::vector<Entry> entries_;
  std::uint64_t nextCreated_ = 0;
};

}  // namespace korvane
