// The command table: which commands exist, their positional arguments, the
// checks they share, and their handlers.
#pragma once

#include <string>
#include <string_view>

#include "cli/client/client.h"
#include "cli/frontend/args.h"
#include "cli/util/error.h"

namespace korvane {

inline constexpr std::string_view kUnknownCommand = "Unknown command; see korvane --help";

// Runs a table command: the positional count, the work-ID rule, then its
// handler. Yields the answer bytes to print.
Result<std::string> dispatch(const Args& args, Client& client);

// Whether `word` names a command of the table.
bool isCommand(std::string_view word);

// "^[a-z0-9][a-z0-9-]{2,79}$" and "^[a-f0-9]{32}$".
bool isWorkId(std::string_view text);
bool isHexId(std::string_view text);

// What every command of the table runs: the answer bytes to print.
using Handler = Result<std::string> (*)(const Args& args, Client& client, const std::string& workPath);

}  // namespace korvane
