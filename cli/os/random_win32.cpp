#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "cli/os/random.h"

namespace korvane {

bool randomBytes(unsigned char* out, std::size_t size) {
  return size <= 0xFFFFFFFFu &&
         BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace korvane
