// api METHOD PATH [--file JSON]: any same-site JSON endpoint under /api/.
#include <uriparser/Uri.h>

#include <algorithm>
#include <array>

#include "cli/frontend/api_command.h"
#include "cli/util/file.h"
#include "cli/util/json.h"
#include "cli/util/unicode.h"

namespace korvane {

namespace {

constexpr std::string_view kRefused = "Use a same-site /api/ path and a supported HTTP method";
constexpr std::string_view kBodyTooLarge = "JSON body exceeds 128 KiB";
constexpr std::string_view kBodyNotJson = "Body file must contain valid JSON";
constexpr std::string_view kGetWithBody = "GET does not accept a JSON body";
constexpr std::size_t kBodyLimit = 128 * 1024;
constexpr std::array<std::string_view, 5> kMethods = {"GET", "POST", "PATCH", "PUT", "DELETE"};

bool present(const UriTextRangeA& r) { return r.first != nullptr && r.afterLast != r.first; }

}  // namespace

bool isSameSiteApiPath(const std::string& path) {
  UriUriA uri;
  const char* error = nullptr;
  if (uriParseSingleUriExA(&uri, path.data(), path.data() + path.size(), &error) != URI_SUCCESS) return false;
  bool ok = !present(uri.scheme) && !present(uri.hostText) && !present(uri.fragment);
  std::string decoded;
  if (ok) {
    if (uri.absolutePath || (uri.hostText.first != nullptr)) decoded = "/";
    for (UriPathSegmentA* seg = uri.pathHead; seg != nullptr; seg = seg->next) {
      if (seg != uri.pathHead) decoded += '/';
      std::string part(seg->text.first, seg->text.afterLast);
      // Escapes are decoded, so %2e%2e and %5c count as ".." and "\".
      const char* end = uriUnescapeInPlaceExA(part.data(), URI_FALSE, URI_BR_DONT_TOUCH);
      decoded.append(part.data(), static_cast<std::size_t>(end - part.data()));
    }
  }
  uriFreeUriMembersA(&uri);
  return ok && decoded.size() >= 5 && decoded.starts_with("/api/") && decoded.find("..") == std::string::npos &&
         decoded.find('\\') == std::string::npos;
}

Result<std::string> callApi(const Args& args, Client& client, const std::string&) {
  std::string method = unicode::upper(args.positional[0]);
  const std::string& path = args.positional[1];
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end() || !isSameSiteApiPath(path)) {
    return fail(std::string(kRefused));
  }
  std::optional<json::Value> body;
  std::string file = args.option("file");
  if (!file.empty()) {
    std::string text = TRY(readFileCapped(file, kBodyLimit));
    if (text.size() > kBodyLimit) return fail(std::string(kBodyTooLarge));
    auto doc = json::parse(std::move(text));
    if (!doc) return fail(std::string(kBodyNotJson));
    if (!doc->root().isNull()) {
      json::RawJson raw;
      TRY(json::writeCompact(doc->root(), raw.text));
      body = json::Value(std::move(raw));
    }
  }
  if (method == "GET" && body) return fail(std::string(kGetWithBody));
  return client.json(path, method, body);
}

}  // namespace korvane
