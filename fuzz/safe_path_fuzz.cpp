// The path rule and the quoting of its messages on any path.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/snapshot/safe_path.h"
#include "cli/util/quote.h"
#include "cli/util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  auto status = korvane::safePath(path);
  std::string quoted = korvane::quote(path);
  // A quoted text is printable ASCII or valid UTF-8, and starts and ends
  // with a double quote.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  for (std::string_view rest = quoted; !rest.empty();) {
    std::size_t n = korvane::utf8::validLength(rest);
    if (n == 0) std::abort();
    rest.remove_prefix(n);
  }
  if (!status && status.error().message.find(quoted) == std::string::npos) std::abort();
  return 0;
}
