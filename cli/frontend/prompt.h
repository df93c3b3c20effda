// Reading what the user types: prompted lines and passwords.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/util/error.h"

namespace korvane {

// A buffered reader of standard input, shared by every read of a run, so
// that lines piped in are taken in turn.
class LineReader {
 public:
  // The next line with its line feed, or what came before the end of input
  // (possibly nothing).
  Result<std::string> readLine();

 private:
  char buffer_[4096];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

inline constexpr std::string_view kPasswordPrompt = "Unique password: ";
inline constexpr std::string_view kNeedsTerminal =
    "Password needs a terminal; use --password-stdin for explicit automated input";

// Writes `prompt` to standard error and yields the next line, without
// leading and trailing Unicode white space.
Result<std::string> input(LineReader& reader, std::string_view prompt);

// A password: the next line of standard input, trimmed, when `fromStdin`;
// otherwise typed at the terminal without echo and kept as typed.
Result<std::string> password(LineReader& reader, bool fromStdin);

}  // namespace korvane
