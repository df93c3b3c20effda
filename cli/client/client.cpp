/*
 * Turns an origin into a ready client and writes its session back. The steps depend on each other:
 * the checked origin names the session file, the file gives the cookie, and the cookie goes into
 * the jar of the HTTP client made just before. A failed step returns its error and no client.
 */
#include "cli/client/client.h"

#include "cli/client/session_file.h"
#include "cli/os/file.h"

namespace korvane {

Result<Client> newClient(std::string_view given, std::chrono::milliseconds exchangeTimeout) {
  std::string_view trimmed = given;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  Client client;
  client.origin = std::string(trimmed);
  auto root = parseOrigin(client.origin);
  if (!root) return fail(std::string(kBadOrigin));
  client.root = *root;
  // Named from the trimmed text, so an origin given with and without a final slash shares one
  // session file.
  client.path = joinPath(TRY(sessionDirectory()), TRY(sessionFileName(client.origin)));
  client.http = std::make_unique<HttpClient>(client.root, exchangeTimeout);

  Time now = Time::now();
  client.cookie = TRY(loadSession(client.path, client.origin, now));
  // Into the jar as if the origin had just set it.
  if (client.cookie) {
    if (auto url = cookieUrlOf(client.origin + "/")) client.http->jar.store(*url, *client.cookie, now);
  }
  return client;
}

Status Client::save() const {
  if (!cookie) return {};
  return saveSession(path, SessionFile{origin, cookie});
}

}  // namespace korvane
