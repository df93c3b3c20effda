/*
 * Finds a command by its word in a constant table and runs its handler once the shared checks have
 * passed. dispatch looks up the row, checks the number of positional arguments, then the shape of
 * the work ID where the row asks for one, and hands the handler a path under /api/works/. The
 * first check that fails returns its error, so a handler may index the positional arguments its
 * row requires.
 */
#include "cli/frontend/commands.h"

#include <algorithm>
#include <array>

#include "cli/frontend/account_commands.h"
#include "cli/frontend/api_command.h"
#include "cli/frontend/author_commands.h"
#include "cli/frontend/diff_command.h"
#include "cli/frontend/publish_commands.h"
#include "cli/frontend/work_commands.h"

namespace korvane {

namespace {

constexpr std::string_view kInvalidWorkId = "Invalid work ID";

struct Command {
  std::string_view word;
  // The exact count, or the least one when mostPositional is larger.
  std::size_t positional;
  // The first positional argument is a work ID (for all but validate,
  // upload and api, whose first argument is something else).
  bool workId;
  Handler handler;
  // More than `positional` when the command takes a choice of counts.
  std::size_t mostPositional = 0;
};

// Rows are searched from the top and the word must match whole. Several words may share a handler,
// which still finds the word typed in args.command.
constexpr std::array kCommands = {
    Command{"logout", 0, false, logOut},
    Command{"whoami", 0, false, whoAmI},
    Command{"list", 0, false, listWorks},
    Command{"read", 1, true, readWork},
    Command{"pull", 1, true, pullWork},
    Command{"cite", 1, true, citeWork},
    Command{"validate", 1, false, publish},
    Command{"upload", 1, false, publish},
    Command{"push", 2, true, publish},
    Command{"propose", 2, true, publish},
    Command{"comment", 1, true, addComment},
    Command{"comments", 1, true, workCollection},
    Command{"history", 1, true, workCollection},
    Command{"revisions", 1, true, workCollection},
    Command{"merge", 2, true, settleRevision},
    Command{"close", 2, true, settleRevision},
    Command{"compare", 1, true, compareVersions},
    Command{"collaborator", 2, true, setCollaborator},
    Command{"archive", 1, true, archiveWork},
    Command{"my-works", 0, false, myWorks},
    Command{"comment-state", 2, true, setCommentState},
    Command{"revision", 2, true, readRevision},
    Command{"collaborators", 1, true, workCollection},
    Command{"api", 2, false, callApi},
    Command{"status", 2, true, workStatus},
    Command{"diff", 1, true, showDiff, 2},
};

bool isLowerAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

const Command* findCommand(std::string_view word) {
  auto command = std::find_if(kCommands.begin(), kCommands.end(), [&](const Command& c) { return c.word == word; });
  return command == kCommands.end() ? nullptr : &*command;
}

}  // namespace

bool isWorkId(std::string_view text) {
  // The length is tested first, so text[0] is never read from an empty string: "a-1" passes, "ab"
  // is too short and "-a1" starts with the wrong character.
  if (text.size() < 3 || text.size() > 80 || !isLowerAlnum(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return isLowerAlnum(c) || c == '-'; });
}

bool isHexId(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isCommand(std::string_view word) {
  return findCommand(word) != nullptr;
}

Result<std::string> dispatch(const Args& args, Client& client) {
  const Command* command = findCommand(args.command);
  if (command == nullptr) return fail(std::string(kUnknownCommand));
  // Left at 0, mostPositional never exceeds positional and the count must be exact; diff, with 1
  // and 2, takes one or two.
  if (command->mostPositional > command->positional) {
    const std::size_t given = args.positional.size();
    if (given < command->positional || given > command->mostPositional) {
      return fail(args.command + " expects " + std::to_string(command->positional) + " or " +
                  std::to_string(command->mostPositional) + " positional argument(s); see man korvane");
    }
  } else {
    TRY(args.positions(command->positional));
  }
  std::string workId = args.positional.empty() ? std::string() : args.positional[0];
  // A checked ID holds only lowercase letters, digits and hyphens, so it joins the path below
  // without escaping. Rows without the check pass on their first argument as it came, or nothing:
  // `list` gets "/api/works/".
  if (command->workId && !isWorkId(workId)) return fail(std::string(kInvalidWorkId));
  return command->handler(args, client, "/api/works/" + workId);
}

}  // namespace korvane
