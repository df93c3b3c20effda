// The JSON reader on any bytes, and its round trip: what it reads, written
// compactly and read again, is the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::json;
  auto doc = parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  std::string once;
  if (!writeCompact(doc->root(), once)) std::abort();
  auto again = parse(once);
  if (!again) std::abort();
  std::string twice;
  if (!writeCompact(again->root(), twice)) std::abort();
  if (once != twice) std::abort();
  std::string indented;
  if (!writeIndented(doc->root(), indented, [](std::string& chunk) -> korvane::Status {
        chunk.clear();
        return {};
      })) {
    std::abort();
  }
  return 0;
}
