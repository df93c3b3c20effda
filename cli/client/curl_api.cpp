/*
 * Opens the system's libcurl at run time and hands out a table of pointers to its functions, which
 * the first call to curlApi fills and later calls share.
 */
#include "cli/client/curl_api.h"

#include <dlfcn.h>

#include <string>

namespace korvane {

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// The cast checks nothing: the type of the field must be that of the libcurl function named.
template <class F>
bool bind(void* library, const char* name, F& into) {
  void* symbol = ::dlsym(library, name);
  into = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

Result<CurlApi> load() {
  // RTLD_NOW resolves symbols here, so a broken library fails now and not in the middle of a
  // transfer.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return fail(std::string("cannot load libcurl: ") + (why ? why : kLibrary));
  }
  CurlApi api{};
  bool ok = bind(library, "curl_easy_init", api.easy_init) && bind(library, "curl_easy_setopt", api.easy_setopt) &&
            bind(library, "curl_easy_perform", api.easy_perform) &&
            bind(library, "curl_easy_cleanup", api.easy_cleanup) && bind(library, "curl_easy_reset", api.easy_reset) &&
            bind(library, "curl_easy_strerror", api.easy_strerror) &&
            bind(library, "curl_slist_append", api.slist_append) &&
            bind(library, "curl_slist_free_all", api.slist_free_all);
  if (!ok) return fail(std::string("cannot load libcurl: ") + kLibrary + " lacks a function korvane needs");
  return api;
}

}  // namespace

Result<const CurlApi*> curlApi() {
  // Loaded once per process; the library stays until the process ends.
  static const Result<CurlApi> api = load();
  // A failure is kept like a success: later calls return the same error without trying again.
  if (!api) return std::unexpected(api.error());
  return &*api;
}

}  // namespace korvane
