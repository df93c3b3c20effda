#include <winsock2.h>

#include "cli/client/curl_api.h"

namespace korvane {

// libcurl linked into korvane. On Windows there is no system libcurl to
// share, and a DLL beside the program could be swapped; the portable Linux
// build is one static executable that needs no library of the system.
Result<const CurlApi*> curlApi() {
  static const CurlApi api{
      curl_easy_init,  curl_easy_setopt,   curl_easy_perform, curl_easy_getinfo,   curl_easy_cleanup,
      curl_easy_reset, curl_easy_strerror, curl_slist_append, curl_slist_free_all,
  };
  return &api;
}

// Once a body is sent in pieces, libcurl itself sets the send buffer to the
// system's ideal send backlog for the link after each piece; this size holds
// until then, and wherever the system gives no such figure.
int setSendBuffer(void* bytes, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const int size = *static_cast<const int*>(bytes);
    (void)setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
  }
  return CURL_SOCKOPT_OK;
}

}  // namespace korvane
