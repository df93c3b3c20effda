// The argument parser and its accessors on any argument list (arguments
// separated by NUL bytes).
#include <cstdint>
#include <string>
#include <vector>

#include "cli/frontend/args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  arguments.push_back(current);
  auto args = korvane::parse(arguments);
  if (!args) return 0;
  for (const char* name : {"version", "base-version", "from-version", "limit"}) (void)args->number(name, true);
  (void)args->positions(args->positional.size());
  (void)args->flag("demo");
  return 0;
}
