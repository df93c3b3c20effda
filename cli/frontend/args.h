// The command line as korvane understands it: a command word, positional
// arguments and options from two fixed tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/util/error.h"

namespace korvane {

struct Args {
  std::string command;  // "help" when there is no command word
  std::vector<std::string> positional;
  // Option name without dashes to its text; boolean options hold "true" or
  // "false". An option given as the empty text reads as absent.
  std::map<std::string, std::string, std::less<>> options;

  // The option's text, or the empty text when it was not given.
  std::string option(std::string_view name) const;
  // A positive 64-bit integer option; 0 when it is absent and not required.
  Result<std::int64_t> number(std::string_view name, bool required) const;
  // Succeeds when exactly `count` positional arguments were given.
  Status positions(std::size_t count) const;
  bool flag(std::string_view name) const;
};

Result<Args> parse(const std::vector<std::string>& arguments);

}  // namespace korvane
