// The api command's path check on any path.
#include <cstdint>
#include <string>

#include "cli/frontend/api_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)korvane::isSameSiteApiPath(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
