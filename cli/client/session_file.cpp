#include "cli/client/session_file.h"

#include <cstdlib>

#include "cli/json/json.h"
#include "cli/os/atomic_file.h"
#include "cli/os/directory.h"
#include "cli/os/file.h"
#include "cli/os/owner.h"
#include "cli/os/sha256.h"

namespace korvane {

namespace {

constexpr std::string_view kSessionDirectory = "Session directory";
constexpr std::string_view kSessionFile = "Session file";
constexpr std::string_view kTemporaryPrefix = ".session-";
// A session file is a few hundred bytes; one far larger is not ours.
constexpr std::size_t kSessionFileLimit = 1 << 20;

std::function<void()>& sessionHook() {
  static std::function<void()> hook;
  return hook;
}

void runSessionHook() {
  if (sessionHook()) sessionHook()();
}

// The last part of `path`, after its last separator.
std::string baseName(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !isPathSeparator(path[start - 1])) --start;
  return path.substr(start);
}

}  // namespace

void setSessionHookForTesting(std::function<void()> hook) {
  sessionHook() = std::move(hook);
}

Result<std::string> sessionDirectory() {
  const char* config = std::getenv("KORVANE_CONFIG");
  if (config != nullptr && *config != '\0') return std::string(config);
  return joinPath(TRY(userConfigDirectory()), "korvane");
}

Result<std::optional<Directory>> openSessionFolder(const std::string& path) {
  auto dir = TRY(Directory::openHolderOf(path));
  if (dir) TRY(checkPrivate(*dir, kSessionDirectory));
  return dir;
}

Result<std::string> sessionFileName(std::string_view origin) {
  return hexDigest(TRY(sha256(origin))).substr(0, 20) + ".session.json";
}

Result<std::string> encodeSessionFile(const SessionFile& file) {
  std::string out = "{\"origin\":";
  json::appendString(out, file.Origin);
  out += ",\"cookie\":";
  if (!file.Cookie) {
    out += "null}";
    return out;
  }
  const CookieRecord& c = *file.Cookie;
  auto text = [&](const char* name, const std::string& value) {
    out += ",\"";
    out += name;
    out += "\":";
    json::appendString(out, value);
  };
  auto plain = [&](const char* name, const std::string& value) {
    out += ",\"";
    out += name;
    out += "\":";
    out += value;
  };
  auto boolean = [&](const char* name, bool value) { plain(name, value ? "true" : "false"); };
  out += "{\"Name\":";
  json::appendString(out, c.Name);
  text("Value", c.Value);
  boolean("Quoted", c.Quoted);
  text("Path", c.Path);
  text("Domain", c.Domain);
  text("Expires", TRY(formatRfc3339(c.Expires)));
  text("RawExpires", c.RawExpires);
  plain("MaxAge", std::to_string(c.MaxAge));
  boolean("Secure", c.Secure);
  boolean("HttpOnly", c.HttpOnly);
  plain("SameSite", std::to_string(c.SameSite));
  boolean("Partitioned", c.Partitioned);
  text("Raw", c.Raw);
  if (!c.Unparsed) {
    plain("Unparsed", "null");
  } else {
    out += ",\"Unparsed\":[";
    for (std::size_t i = 0; i < c.Unparsed->size(); ++i) {
      if (i) out += ',';
      json::appendString(out, (*c.Unparsed)[i]);
    }
    out += ']';
  }
  out += "}}";
  return out;
}

namespace {

using json::RecordReader;

Status decodeCookie(json::Ref value, CookieRecord& c) {
  auto rec = TRY(RecordReader::of(value));
  TRY(rec.text("Name", c.Name));
  TRY(rec.text("Value", c.Value));
  TRY(rec.boolean("Quoted", c.Quoted));
  TRY(rec.text("Path", c.Path));
  TRY(rec.text("Domain", c.Domain));
  for (json::Ref v : rec.members("Expires")) {
    if (v.isNull()) continue;
    std::string text;
    TRY(RecordReader::readText(v, "Expires", text));
    auto t = parseRfc3339(text);
    if (!t) return fail("JSON member \"Expires\" is not an RFC 3339 time: " + text);
    c.Expires = *t;
  }
  TRY(rec.text("RawExpires", c.RawExpires));
  TRY(rec.integer("MaxAge", c.MaxAge));
  TRY(rec.boolean("Secure", c.Secure));
  TRY(rec.boolean("HttpOnly", c.HttpOnly));
  TRY(rec.integer("SameSite", c.SameSite));
  TRY(rec.boolean("Partitioned", c.Partitioned));
  TRY(rec.text("Raw", c.Raw));
  for (json::Ref v : rec.members("Unparsed")) {
    if (v.isNull()) {
      c.Unparsed.reset();
      continue;
    }
    if (v.kind() != json::Kind::Array) return fail("JSON member \"Unparsed\" is not an array");
    std::vector<std::string> items(v.size());
    for (std::uint32_t i = 0; i < v.size(); ++i) TRY(RecordReader::readText(v.element(i), "Unparsed", items[i]));
    c.Unparsed = std::move(items);
  }
  return {};
}

}  // namespace

Result<SessionFile> decodeSessionFile(std::string bytes) {
  auto doc = TRY(json::parse(std::move(bytes)));
  auto rec = TRY(RecordReader::of(doc.root()));
  SessionFile file;
  TRY(rec.text("origin", file.Origin));
  // A repeated cookie member fills the same record again; null drops it.
  for (json::Ref v : rec.members("cookie")) {
    if (v.isNull()) {
      file.Cookie.reset();
      continue;
    }
    if (!file.Cookie) file.Cookie.emplace();
    TRY(decodeCookie(v, *file.Cookie));
  }
  return file;
}

Result<std::optional<CookieRecord>> loadSession(const std::string& path, std::string_view origin, const Time& now) {
  // A session planted by another user must never be sent, nor one saved
  // where another user can reach it. The folder and the file are judged
  // through the handles they are read through: a folder swapped after the
  // judging is never read.
  auto dir = TRY(openSessionFolder(path));
  if (!dir) return std::nullopt;
  auto file = TRY(dir->openFileIfExists(baseName(path)));
  if (!file) return std::nullopt;
  TRY(checkPrivate(*file, kSessionFile));
  // A FIFO or a device is no session file; a directory says so at the read.
  if (TRY(file->status()).kind == EntryKind::other) return fail(std::string(kInvalidSession));
  runSessionHook();
  std::string bytes;
  TRY(file->readCapped(kSessionFileLimit, bytes));
  if (bytes.size() > kSessionFileLimit) return fail(std::string(kInvalidSession));
  auto decoded = decodeSessionFile(std::move(bytes));
  if (!decoded || decoded->Origin != origin) return fail(std::string(kInvalidSession));
  if (!decoded->Cookie) return std::nullopt;
  // A cookie without an expiry lives until the service replaces it.
  if (!decoded->Cookie->Expires.isZero() && !decoded->Cookie->Expires.after(now)) return std::nullopt;
  return std::move(decoded->Cookie);
}

Status saveSession(const std::string& path, const SessionFile& file) {
  TRY(makeDirectories(parentDirectory(path), 0700));
  // What was made is judged through the handle that the file is then
  // written through. Made by someone else since the load, it is not ours to
  // make private.
  auto dir = TRY(Directory::openHolderOf(path));
  if (!dir) return std::unexpected(notFound("open", path));
  TRY(checkPrivate(*dir, kSessionDirectory, true));
  TRY(dir->restrictToOwner());
  std::string text = TRY(encodeSessionFile(file));
  runSessionHook();
  // Replaced whole by a rename, never removed first: a parallel run finds
  // either the old session or the new one, never none.
  return replaceFile(*dir, baseName(path), text, kTemporaryPrefix);
}

}  // namespace korvane
