// The certificates a portable korvane trusts when neither SSL_CERT_FILE nor
// SSL_CERT_DIR names them. A static executable has no library of the system
// to ask and no path of the machine it was built on: it looks for the
// bundle where Linux distributions keep theirs.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/client/curl_api.h"
#include "cli/util/error.h"

namespace korvane {

struct CaStore {
  enum class Kind { none, file, directory };
  Kind kind = Kind::none;
  std::string path;
};

// The first of `files` that is a file (links followed), else `directory`
// when it is a directory, else none.
CaStore findCaStore(std::span<const std::string_view> files, std::string_view directory);

// The same over the places Linux distributions keep their bundles: Debian,
// Ubuntu, Arch and Gentoo's; Fedora and RHEL's; openSUSE's; the extracted
// ca-trust one; Alpine's; then the directory /etc/ssl/certs.
CaStore systemCaStore();

// The failure of an https exchange when systemCaStore() found none.
std::string noCaStoreMessage();

// Before an exchange with `url`: fails an https exchange when SSL_CERT_FILE
// names a file that does not exist, saying so (libcurl would only say that
// it could not use the file).
Status checkNamedCaFile(std::string_view url);

// Before an exchange with `url`: unless SSL_CERT_FILE or SSL_CERT_DIR names
// certificates, names the system's (looked for once per process) to libcurl,
// for the service and for a proxy reached over TLS (`httpsProxy`), and fails
// the exchange when either needs them and there are none. Checks stay on
// either way.
Status useSystemCaStore(const CurlApi& api, CURL* curl, std::string_view url, bool httpsProxy);

}  // namespace korvane
