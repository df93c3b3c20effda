/*
 * Builds a multipart/form-data body in one string, with one random boundary shared by every
 * delimiter and the content type, which must agree for the body to be parsed.
 */
#include "cli/snapshot/upload_form.h"

#include <random>
#include <string_view>

#include "cli/os/random.h"
#include "cli/snapshot/package.h"
#include "cli/util/hex.h"

namespace korvane {

namespace {

// The parts are not searched for the boundary, so its randomness is what keeps it from occurring
// inside them.
std::string randomBoundary() {
  unsigned char bytes[30];
  if (!randomBytes(bytes, sizeof bytes)) {
    std::random_device source;
    for (auto& b : bytes) b = static_cast<unsigned char>(source());
  }
  return hexText(bytes, sizeof bytes);
}

std::string escapeQuotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

Result<Form> multipartBody(const std::string& path, const std::map<std::string, std::string>& fields,
                           Progress* progress) {
  // The package is built in place after the text parts, so that the body is
  // never copied; nothing of it leaves before the package has passed.
  std::string boundary = randomBoundary();
  Form form;
  bool first = true;
  auto beginPart = [&] {
    // The line break before a later delimiter belongs to the delimiter, not to the preceding
    // value; the first delimiter has no part to end.
    form.body += first ? "--" : "\r\n--";
    form.body += boundary;
    form.body += "\r\n";
    first = false;
  };
  for (const auto& [name, value] : fields) {
    beginPart();
    form.body += "Content-Disposition: form-data; name=\"" + escapeQuotes(name) + "\"\r\n\r\n";
    form.body += value;
  }
  beginPart();
  form.body += "Content-Disposition: form-data; name=\"bundle\"; filename=\"work.zip\"\r\n";
  form.body += "Content-Type: application/octet-stream\r\n\r\n";
  TRY(appendPackage(path, form.body, progress));
  form.body += "\r\n--" + boundary + "--\r\n";
  form.contentType = "multipart/form-data; boundary=" + boundary;
  return form;
}

}  // namespace korvane
