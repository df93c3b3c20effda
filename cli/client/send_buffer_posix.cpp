#include <sys/socket.h>

#include "cli/client/curl_api.h"

namespace korvane {

int setSendBuffer(void* bytes, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const int size = *static_cast<const int*>(bytes);
    (void)setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  return CURL_SOCKOPT_OK;
}

}  // namespace korvane
