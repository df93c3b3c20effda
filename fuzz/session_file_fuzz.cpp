// The session file loader on any file contents; what loads, written back,
// loads again the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/client/session_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = korvane::decodeSessionFile(std::string(reinterpret_cast<const char*>(data), size));
  if (!file) return 0;
  auto text = korvane::encodeSessionFile(*file);
  if (!text) return 0;  // a year that RFC 3339 cannot write
  auto again = korvane::decodeSessionFile(*text);
  if (!again) std::abort();
  auto text2 = korvane::encodeSessionFile(*again);
  if (!text2 || *text2 != *text) std::abort();
  return 0;
}
