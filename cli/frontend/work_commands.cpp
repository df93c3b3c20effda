// The reading and review commands: each is one exchange (cite may need two)
// whose answer is printed as it came.

#include "cli/frontend/work_commands.h"

#include <array>

#include "cli/frontend/commands.h"
#include "cli/frontend/progress_line.h"
#include "cli/frontend/terminal.h"
#include "cli/json/json.h"
#include "cli/os/directory.h"
#include "cli/os/file.h"
#include "cli/snapshot/pull.h"
#include "cli/snapshot/work.h"
#include "cli/util/hex.h"

namespace korvane {

namespace {

constexpr std::string_view kInvalidRevisionId = "Invalid revision ID";
constexpr std::string_view kInvalidCommentOrRevisionId = "Invalid comment or revision ID";
constexpr std::string_view kProvideState = "Provide --state open|suspected|counterexample|confirmed|fixed|closed";
constexpr std::string_view kFileRequired = "--file is required";
constexpr std::string_view kCommentTooLarge = "Comment JSON too large";
constexpr std::string_view kCommentNotObject = "Comment file must be a JSON object";
// In bytes, and inclusive: 65536 passes, 65537 is refused.
constexpr std::size_t kCommentLimit = 65536;
// The comment's file name that stands for standard input, so that a pipe
// can make the object (a file of that name is still ./-).
constexpr std::string_view kStandardInput = "-";
// The same words are spelled out in kProvideState, so a new state belongs in both. The array size
// must match the count too: a larger one would leave an empty entry, which an empty --state would
// match.
constexpr std::array<std::string_view, 6> kCommentStates = {"open",      "suspected", "counterexample",
                                                            "confirmed", "fixed",     "closed"};

// Standard input up to its end, but at most `limit` + 1 bytes: one past
// the limit tells that it was passed.
Result<std::string> readInputCapped(std::size_t limit) {
  std::string text;
  // One byte of room past the limit is enough to show an excess: with a limit of 65536, an input
  // of 70000 bytes stops at 65537, and the caller's size check refuses it.
  text.resize(limit + 1);
  std::size_t filled = 0;
  while (filled < text.size()) {
    // A pipe may hand over less than was asked for, so each read continues where the last one
    // ended, until the buffer is full or a read yields 0.
    std::size_t n = TRY(terminal::readInput(text.data() + filled, text.size() - filled));
    if (n == 0) break;
    filled += n;
  }
  // Cuts off the unused tail, which resize had filled with zero bytes and which would otherwise
  // count as input.
  text.resize(filled);
  return text;
}

}  // namespace

// Pairs come out in the map's order, sorted by name: demo "hide" and type "a b" give
// demo=hide&type=a+b. An empty map gives an empty string.
std::string formEncode(const std::map<std::string, std::string>& query) {
  auto escape = [](std::string& out, std::string_view text) {
    // Escaping goes byte by byte, so a UTF-8 character becomes several escapes: é is %C3%A9.
    // Unsigned, because bytes above 0x7F could be negative as plain char.
    for (unsigned char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        appendHex(out, c, HexCase::upper);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : query) {
    if (!out.empty()) out.push_back('&');
    escape(out, name);
    out.push_back('=');
    escape(out, value);
  }
  return out;
}

Result<std::string> listWorks(const Args& args, Client& client, const std::string&) {
  std::map<std::string, std::string> query;
  for (const char* name : {"type", "field", "offset", "limit"}) {
    std::string value = args.option(name);
    // An empty option is left out of the query rather than sent as an empty filter. With none set,
    // the path simply ends in "?".
    if (!value.empty()) query[name] = value;
  }
  if (args.flag("hide-demos")) query["demo"] = "hide";
  return client.json("/api/works?" + formEncode(query), "GET");
}

Result<std::string> readWork(const Args& args, Client& client, const std::string& workPath) {
  std::int64_t version = TRY(args.number("version", false));
  // Zero stands for no --version, and then the work's own path is read instead of one version's.
  std::string path = version > 0 ? workPath + "/versions/" + std::to_string(version) : workPath;
  return client.json(path, "GET");
}

// Without --version, the citation is of the version that the work's own
// record names.
Result<std::string> citeWork(const Args& args, Client& client, const std::string& workPath) {
  std::int64_t version = TRY(args.number("version", false));
  // Only this case costs a second exchange; a version given by the user is cited without reading
  // the record first.
  if (version == 0) {
    Work work = TRY(decodeWork(TRY(client.json(workPath, "GET"))));
    version = work.Version;
  }
  // Should the record hold no version above 0 either, the citation is asked of the work itself.
  std::string path = version > 0 ? workPath + "/versions/" + std::to_string(version) : workPath;
  return client.json(path + "/citation", "GET");
}

// Takes the work from the first argument, not from `workPath`, and hands the version on as parsed,
// 0 included, for pull to settle.
Result<std::string> pullWork(const Args& args, Client& client, const std::string&) {
  std::int64_t version = TRY(args.number("version", false));
  ProgressLine progress;  // erased when the handler returns
  return pull(client, args.positional[0], version, args.option("output"), progress.sink());
}

// history, comments, revisions, collaborators: GET one collection of a work.
Result<std::string> workCollection(const Args& args, Client& client, const std::string& workPath) {
  // Only history differs from its path word; the other commands' names go into the path as they
  // are, so renaming one changes the request.
  std::string word = args.command == "history" ? "versions" : args.command;
  return client.json(workPath + "/" + word, "GET");
}

Result<std::string> readRevision(const Args& args, Client& client, const std::string& workPath) {
  const std::string& id = args.positional[1];
  // The ID is joined to the path without escaping, so its form is checked before any request is
  // built.
  if (!isHexId(id)) return fail(std::string(kInvalidCommentOrRevisionId));
  return client.json(workPath + "/revisions/" + id, "GET");
}

Result<std::string> compareVersions(const Args& args, Client& client, const std::string& workPath) {
  // Both versions are required, and being numbers they need no escaping in the query.
  std::int64_t from = TRY(args.number("from-version", true));
  std::int64_t to = TRY(args.number("to-version", true));
  return client.json(workPath + "/compare?from=" + std::to_string(from) + "&to=" + std::to_string(to), "GET");
}

Result<std::string> myWorks(const Args&, Client& client, const std::string&) {
  return client.json("/api/me/works", "GET");
}

Result<std::string> addComment(const Args& args, Client& client, const std::string& workPath) {
  std::int64_t version = TRY(args.number("version", true));
  std::string path = args.option("file");
  if (path.empty()) return fail(std::string(kFileRequired));
  std::string text;
  if (path == kStandardInput) {
    text = TRY(readInputCapped(kCommentLimit));
  } else {
    // The reported size refuses a large file before it is read. The check after both branches is
    // still needed: readInputCapped doesn't fail on an excess but returns one byte too many.
    if (TRY(fileStatus(path)).size > kCommentLimit) return fail(std::string(kCommentTooLarge));
    text = TRY(readFileCapped(path, kCommentLimit));
  }
  if (text.size() > kCommentLimit) return fail(std::string(kCommentTooLarge));

  auto doc = json::parse(std::move(text));
  // The order matters: root() is asked only once parsing has succeeded. Valid JSON of another
  // kind, such as [1], gets the same message as broken JSON.
  if (!doc || doc->root().kind() != json::Kind::Object) return fail(std::string(kCommentNotObject));
  // Members are taken over as written, the later of repeated names winning;
  // `version` is the --version number whatever the file said.
  json::Value::Object body = TRY(json::membersOf(doc->root()));
  body.insert_or_assign("version", json::Value(version));
  return client.json(workPath + "/comments", "POST", json::Value(std::move(body)));
}

Result<std::string> setCommentState(const Args& args, Client& client, const std::string& workPath) {
  const std::string& id = args.positional[1];
  if (!isHexId(id)) return fail(std::string(kInvalidCommentOrRevisionId));
  std::string state = args.option("state");
  // The match is exact, so "Open" is refused, and an empty state gets the same message, which
  // lists the choices.
  if (std::find(kCommentStates.begin(), kCommentStates.end(), state) == kCommentStates.end()) {
    return fail(std::string(kProvideState));
  }
  return client.json(workPath + "/comments/" + id, "PATCH", json::Value(json::Value::Object{{"state", state}}));
}

// merge and close.
Result<std::string> settleRevision(const Args& args, Client& client, const std::string& workPath) {
  const std::string& id = args.positional[1];
  if (!isHexId(id)) return fail(std::string(kInvalidRevisionId));
  // The command word itself is the last path segment, merge or close, and the body is an empty
  // object, since the path says everything.
  return client.json(workPath + "/revisions/" + id + "/" + args.command, "POST", json::Value(json::Value::Object{}));
}

Result<std::string> setCollaborator(const Args& args, Client& client, const std::string& workPath) {
  // Adding and removing share one endpoint; `remove` is sent in both cases, false when the flag is
  // absent.
  json::Value::Object body{{"username", args.positional[1]}, {"remove", args.flag("remove")}};
  return client.json(workPath + "/collaborators", "POST", json::Value(std::move(body)));
}

Result<std::string> archiveWork(const Args& args, Client& client, const std::string& workPath) {
  // The flag is inverted: without --undo `archived` is true, with it false, so one request form
  // serves both directions.
  return client.json(workPath, "PATCH", json::Value(json::Value::Object{{"archived", !args.flag("undo")}}));
}

}  // namespace korvane
