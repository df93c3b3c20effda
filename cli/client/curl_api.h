// libcurl, loaded when the first exchange needs it. Commands that never
// reach the network (help, version, every check that fails before a
// request) do not pay for loading it and the many libraries it brings.
// (curl_api_loaded.cpp; Windows and the portable Linux build link it in
// instead: curl_api_linked.cpp.)
#pragma once

#include <curl/curl.h>

#include "cli/util/error.h"

namespace korvane {

struct CurlApi {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  curl_version_info_data* (*version_info)(CURLversion);
};

// The loaded library, or why it could not be loaded.
Result<const CurlApi*> curlApi();

// libcurl's CURLOPT_SOCKOPTFUNCTION: gives each connection's socket a send
// buffer of `*static_cast<const int*>(bytes)` bytes. The system may take
// less, or more for its own book-keeping; if it refuses, the socket keeps
// its own size and the transfer goes on.
int setSendBuffer(void* bytes, curl_socket_t socket, curlsocktype purpose);

}  // namespace korvane
