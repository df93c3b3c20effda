#include "cli/client/client.h"

#include <cstdint>

#include "cli/client/session_file.h"
#include "cli/util/atomic_file.h"
#include "cli/util/file.h"
#include "cli/util/owner.h"
#include "cli/util/unicode.h"

namespace korvane {

namespace {

constexpr std::string_view kSessionDirectory = "Session directory";
constexpr std::string_view kSessionFile = "Session file";

}  // namespace

Result<Client> newClient(std::string_view given, std::chrono::milliseconds exchangeTimeout) {
  std::string_view trimmed = given;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  Client client;
  client.origin = std::string(trimmed);
  auto root = parseOrigin(client.origin);
  if (!root) return fail(std::string(kBadOrigin));
  client.root = *root;
  client.path = joinPath(TRY(sessionDirectory()), sessionFileName(client.origin));
  client.http = std::make_unique<HttpClient>(client.root, exchangeTimeout);

  // A session planted by another user must never be sent, nor one saved
  // where another user can reach it.
  TRY(checkPrivate(parentDirectory(client.path), kSessionDirectory));
  TRY(checkPrivate(client.path, kSessionFile));
  // A session file is a few hundred bytes; one far larger is not ours.
  constexpr std::size_t kSessionFileLimit = 1 << 20;
  auto bytes = TRY(readFileIfExists(client.path, kSessionFileLimit));
  if (!bytes) return client;
  if (bytes->size() > kSessionFileLimit) return fail(std::string(kInvalidSession));
  auto file = decodeSessionFile(std::move(*bytes));
  if (!file || file->Origin != client.origin) return fail(std::string(kInvalidSession));
  if (!file->Cookie) return client;
  // A cookie without an expiry lives until the service replaces it.
  Time now = Time::now();
  if (file->Cookie->Expires.isZero() || file->Cookie->Expires.after(now)) {
    client.cookie = std::move(file->Cookie);
    // Into the jar as if the origin had just set it.
    if (auto url = cookieUrlOf(client.origin + "/")) client.http->jar.store(*url, *client.cookie, now);
  }
  return client;
}

Status Client::save() const {
  if (!cookie) return {};
  std::string dir = parentDirectory(path);
  TRY(makeDirectories(dir, 0700));
  // Made by someone else since the load, it is not ours to make private.
  TRY(checkPrivate(dir, kSessionDirectory, true));
  TRY(setPermissions(dir, 0700));
  std::string text = TRY(encodeSessionFile(SessionFile{origin, cookie}));
  // Replaced whole by a rename, never removed first: a parallel run finds
  // either the old session or the new one, never none.
  return replaceFile(path, text, ".session-");
}

}  // namespace korvane
