#include "cli/client/curl_api.h"

namespace korvane {

// libcurl linked into korvane. On Windows there is no system libcurl to
// share, and a DLL beside the program could be swapped; the portable Linux
// build is one static executable that needs no library of the system.
Result<const CurlApi*> curlApi() {
  static const CurlApi api{
      curl_easy_init,  curl_easy_setopt,   curl_easy_perform, curl_easy_getinfo,   curl_easy_cleanup,
      curl_easy_reset, curl_easy_strerror, curl_slist_append, curl_slist_free_all, curl_version_info,
  };
  return &api;
}

}  // namespace korvane
