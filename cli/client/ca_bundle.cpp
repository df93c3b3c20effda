/*
 * Looks for CA certificates on the system and points libcurl at them when the environment names
 * none. A list of bundle files is tried in order, then one directory, and the first hit is the
 * store used for the service and for a TLS proxy alike. When an exchange needs a store and none
 * was found, it fails with a message built from the same list. A separate check catches a
 * certificate file that the environment names but that is missing.
 */
#include "cli/client/ca_bundle.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/util/unicode.h"

namespace korvane {

namespace {

// The order is the priority. noCaStoreMessage() walks this array too, so a path added here is both
// tried and named.
constexpr std::array<std::string_view, 5> kSystemBundles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // ca-trust, extracted
    "/etc/ssl/cert.pem",                                  // Alpine
};
constexpr std::string_view kSystemDirectory = "/etc/ssl/certs";
constexpr std::string_view kNoNamedFile = "SSL_CERT_FILE names a file that does not exist: ";

// A variable set to the empty string counts as not set.
bool named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

bool isHttps(std::string_view url) {
  return unicode::asciiLower(url.substr(0, 6)) == "https:";
}

}  // namespace

CaStore findCaStore(std::span<const std::string_view> files, std::string_view directory) {
  // With an error code the checks do not throw on a failed lookup: a path that cannot be examined
  // is passed over like a missing one.
  std::error_code ec;
  for (std::string_view file : files) {
    if (std::filesystem::is_regular_file(std::filesystem::path(file), ec)) {
      return {CaStore::Kind::file, std::string(file)};
    }
  }
  if (std::filesystem::is_directory(std::filesystem::path(directory), ec)) {
    return {CaStore::Kind::directory, std::string(directory)};
  }
  return {};
}

CaStore systemCaStore() {
  return findCaStore(kSystemBundles, kSystemDirectory);
}

std::string noCaStoreMessage() {
  std::string message = "no CA certificates to check the service's certificate against (none at ";
  for (std::string_view file : kSystemBundles) message.append(file).append(", ");
  message.append("nor ").append(kSystemDirectory).append("): set SSL_CERT_FILE to a file of them");
  return message;
}

Status checkNamedCaFile(std::string_view url) {
  if (!named("SSL_CERT_FILE") || !isHttps(url)) return {};
  const char* file = std::getenv("SSL_CERT_FILE");
  // exists() leaves this clear when the file is plainly missing and sets it when it could not
  // tell, for example below a directory that may not be searched.
  std::error_code ec;
  // Only a file surely missing is named so; any other trouble with it is
  // libcurl's to tell.
  if (std::filesystem::exists(std::filesystem::path(file), ec) || ec) return {};
  return fail(std::string(kNoNamedFile) + file);
}

Status useSystemCaStore(const CurlApi& api, CURL* curl, std::string_view url, bool httpsProxy) {
  if (named("SSL_CERT_FILE") || named("SSL_CERT_DIR")) return {};
  if (!isHttps(url) && !httpsProxy) return {};
  // Also keeps a search that found nothing: a bundle installed while the process runs is not
  // noticed.
  static const CaStore store = systemCaStore();
  switch (store.kind) {
    case CaStore::Kind::file:
      api.easy_setopt(curl, CURLOPT_CAINFO, store.path.c_str());
      // libcurl keeps the proxy's certificates apart from the server's, so both options are set.
      api.easy_setopt(curl, CURLOPT_PROXY_CAINFO, store.path.c_str());
      return {};
    case CaStore::Kind::directory:
      api.easy_setopt(curl, CURLOPT_CAPATH, store.path.c_str());
      api.easy_setopt(curl, CURLOPT_PROXY_CAPATH, store.path.c_str());
      return {};
    case CaStore::Kind::none: break;
  }
  return fail(noCaStoreMessage());
}

}  // namespace korvane
