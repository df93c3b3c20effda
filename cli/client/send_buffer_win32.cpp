#include <winsock2.h>

#include "cli/client/curl_api.h"

namespace korvane {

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
