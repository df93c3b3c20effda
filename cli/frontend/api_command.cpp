// api METHOD PATH [--file JSON]: any same-site JSON endpoint under /api/.
#include "cli/frontend/api_command.h"

#include <algorithm>
#include <array>

#include "cli/client/url.h"
#include "cli/json/json.h"
#include "cli/os/file.h"
#include "cli/util/unicode.h"

namespace korvane {

namespace {

constexpr std::string_view kRefused = "Use a same-site /api/ path and a supported HTTP method";
constexpr std::string_view kBodyTooLarge = "JSON body exceeds 128 KiB";
constexpr std::string_view kBodyNotJson = "Body file must contain valid JSON";
constexpr std::string_view kGetWithBody = "GET does not accept a JSON body";
constexpr std::size_t kBodyLimit = 128 * 1024;
constexpr std::array<std::string_view, 5> kMethods = {"GET", "POST", "PATCH", "PUT", "DELETE"};

}  // namespace

// The checks run on the decoded path, while callApi sends the path as it was given. The search for
// two dots is by substring, so /api/a..b is refused as well as a real parent step.
bool isSameSiteApiPath(const std::string& path) {
  auto decoded = sameSitePath(path);
  return decoded && decoded->starts_with("/api/") && decoded->find("..") == std::string::npos &&
         decoded->find('\\') == std::string::npos;
}

Result<std::string> callApi(const Args& args, Client& client, const std::string&) {
  // Both positional arguments must be present before the call, as they are indexed directly.
  // Upper-casing lets get match GET in kMethods.
  std::string method = unicode::upper(args.positional[0]);
  const std::string& path = args.positional[1];
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end() || !isSameSiteApiPath(path)) {
    return fail(std::string(kRefused));
  }
  std::optional<json::Value> body;
  std::string file = args.option("file");
  if (!file.empty()) {
    std::string text = TRY(readFileCapped(file, kBodyLimit));
    // Exactly 131072 bytes still pass; one more is refused before any parsing.
    if (text.size() > kBodyLimit) return fail(std::string(kBodyTooLarge));
    auto doc = json::parse(std::move(text));
    if (!doc) return fail(std::string(kBodyNotJson));
    // A file holding only null leaves body unset, so the request goes out as if no file was given,
    // and GET accepts it.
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
