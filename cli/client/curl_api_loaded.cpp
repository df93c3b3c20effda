// libcurl opened from the system at the first exchange: the Debian-linked
// build's half of curl_api.h.
#include <array>
#include <string>

#include "cli/client/curl_api.h"
#include "cli/os/shared_library.h"

namespace korvane {

namespace {

constexpr std::array<const char*, 1> kLibraries = {"libcurl.so.4"};
// Both ways to fail, no library and a missing function, begin with this text.
constexpr std::string_view kCannotLoad = "cannot load libcurl: ";
constexpr std::string_view kLacksFunction = " lacks a function korvane needs";

// F is deduced from the field, so the lookup takes on whatever type CurlApi declares; a
// declaration that differs from libcurl's own would still compile. A missing symbol leaves the
// field null and gives false.
template <class F>
bool bind(const SharedLibrary& library, const char* name, F& into) {
  void* symbol = findSymbol(library, name);
  into = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

Result<CurlApi> load() {
  auto library = openLibrary(kLibraries);
  if (!library) return fail(std::string(kCannotLoad) + library.error().message);
  CurlApi api{};
  // The chain stops at the first function not found, leaving the fields after it null; such a
  // half-filled table is dropped below and never handed out.
  bool ok =
      bind(*library, "curl_easy_init", api.easy_init) && bind(*library, "curl_easy_setopt", api.easy_setopt) &&
      bind(*library, "curl_easy_perform", api.easy_perform) && bind(*library, "curl_easy_getinfo", api.easy_getinfo) &&
      bind(*library, "curl_easy_cleanup", api.easy_cleanup) && bind(*library, "curl_easy_reset", api.easy_reset) &&
      bind(*library, "curl_easy_strerror", api.easy_strerror) &&
      bind(*library, "curl_slist_append", api.slist_append) &&
      bind(*library, "curl_slist_free_all", api.slist_free_all) &&
      bind(*library, "curl_version_info", api.version_info);
  if (!ok) return fail(std::string(kCannotLoad) + library->name + std::string(kLacksFunction));
  return api;
}

}  // namespace

Result<const CurlApi*> curlApi() {
  // Loaded once per process; the library stays until the process ends.
  static const Result<CurlApi> api = load();
  // The error is as lasting as the table: the static is set once, so a failed load is not tried
  // again.
  if (!api) return std::unexpected(api.error());
  return &*api;
}

}  // namespace korvane
