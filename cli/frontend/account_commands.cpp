// login, register, logout and whoami.
#include "cli/frontend/account_commands.h"

#include "cli/frontend/prompt.h"
#include "cli/json/json.h"
#include "cli/util/unicode.h"

namespace korvane {

namespace {

constexpr std::string_view kAutomatedRegistration =
    "Automated registration requires --accept-terms after reviewing /privacy and /terms";
constexpr std::string_view kPasswordsDiffer = "Passwords do not match";
constexpr std::string_view kCancelled = "Registration cancelled";

}  // namespace

Result<std::string> cleanAnswer(std::string_view answer) {
  auto doc = TRY(json::parseView(answer));
  json::Ref root = doc.root();
  // A null answer has to return here, because the check below accepts only objects and would turn
  // it into a failure.
  if (root.isNull()) return std::string("null");
  TRY(json::RecordReader::of(root));  // anything but an object fails here
  // The token is for this run's requests, never for the screen. Written
  // straight from the document, so an answer of many members costs no map.
  std::string cleaned;
  TRY(json::writeCompactWithout(root, "csrf", cleaned));
  return cleaned;
}

Result<std::string> signIn(const Args& args, Client& client) {
  TRY(args.positions(0));
  const bool register_ = args.command == "register";
  const bool fromStdin = args.flag("password-stdin");
  LineReader reader;

  std::string username = args.option("username");
  if (username.empty()) username = TRY(input(reader, "Username: "));
  std::string secret = TRY(password(reader, fromStdin));
  // Both strings are copied into the body because they are needed again: secret to compare with
  // the second entry, username to stand in for a missing display name.
  json::Value::Object body{{"username", username}, {"password", secret}};

  if (register_) {
    // A password from standard input is asked for once and gets no terms prompt, so consent must
    // already be on the command line; past this line, a run without accept-terms is an interactive
    // one.
    if (fromStdin && !args.flag("accept-terms")) return fail(std::string(kAutomatedRegistration));
    if (!fromStdin) {
      std::string again = TRY(password(reader, false));
      if (again != secret) return fail(std::string(kPasswordsDiffer));
    }
    if (!args.flag("accept-terms")) {
      std::string prompt = "Read " + client.origin + "/terms and /privacy. Accept? [yes/no] ";
      std::string answer = TRY(input(reader, prompt));
      // Case is ignored, so YES passes, while y alone cancels before anything is posted.
      if (unicode::lower(answer) != "yes") return fail(std::string(kCancelled));
    }
    std::string displayName = args.option("display-name");
    body.emplace("display_name", displayName.empty() ? username : displayName);
    body.emplace("accept_terms", true);
  }
  // The command word is the last path segment, so register posts to /api/auth/register; a new word
  // routed here needs an endpoint of that name.
  std::string answer = TRY(client.json("/api/auth/" + args.command, "POST", json::Value(std::move(body))));
  return cleanAnswer(answer);
}

Result<std::string> logOut(const Args&, Client& client, const std::string&) {
  return client.json("/api/auth/logout", "POST");
}

Result<std::string> whoAmI(const Args&, Client& client, const std::string&) {
  std::string answer = TRY(client.json("/api/session", "GET"));
  return cleanAnswer(answer);
}

}  // namespace korvane
