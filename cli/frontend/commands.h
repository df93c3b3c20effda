// The command table: which commands exist, their positional arguments, the
// checks they share, and their handlers.
#pragma once

#include <string>

#include "cli/client/client.h"
#include "cli/frontend/args.h"
#include "cli/util/error.h"

namespace korvane {

inline constexpr std::string_view kUnknownCommand = "Unknown command; see korvane --help";

// Runs a table command: the positional count, the work-ID rule, then its
// handler. Yields the answer bytes to print.
Result<std::string> dispatch(const Args& args, Client& client);

// "^[a-z0-9][a-z0-9-]{2,79}$" and "^[a-f0-9]{32}$".
bool isWorkId(std::string_view text);
bool isHexId(std::string_view text);

// True when `path` is a reference to a path on the same site under /api/:
// no scheme, host or fragment, and a decoded path free of ".." and "\".
bool isSameSiteApiPath(const std::string& path);

// Form encoding of a query: members in name order, "+" for a blank, and
// "%XX" for every byte but letters, digits and - _ . ~.
std::string formEncode(const std::map<std::string, std::string>& query);

// The handlers of the work commands.
using Handler = Result<std::string> (*)(const Args& args, Client& client, const std::string& workPath);
Result<std::string> listWorks(const Args& args, Client& client, const std::string& workPath);
Result<std::string> readWork(const Args& args, Client& client, const std::string& workPath);
Result<std::string> citeWork(const Args& args, Client& client, const std::string& workPath);
Result<std::string> workCollection(const Args& args, Client& client, const std::string& workPath);
Result<std::string> readRevision(const Args& args, Client& client, const std::string& workPath);
Result<std::string> compareVersions(const Args& args, Client& client, const std::string& workPath);
Result<std::string> myWorks(const Args& args, Client& client, const std::string& workPath);
Result<std::string> addComment(const Args& args, Client& client, const std::string& workPath);
Result<std::string> setCommentState(const Args& args, Client& client, const std::string& workPath);
Result<std::string> settleRevision(const Args& args, Client& client, const std::string& workPath);
Result<std::string> setCollaborator(const Args& args, Client& client, const std::string& workPath);
Result<std::string> archiveWork(const Args& args, Client& client, const std::string& workPath);
Result<std::string> publish(const Args& args, Client& client, const std::string& workPath);
Result<std::string> pullWork(const Args& args, Client& client, const std::string& workPath);
Result<std::string> callApi(const Args& args, Client& client, const std::string& workPath);

}  // namespace korvane
