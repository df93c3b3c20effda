/*
 * Draws the bytes from OpenSSL's RAND_bytes, refusing sizes its int count cannot hold.
 */
#include <openssl/rand.h>

#include <cstdint>

#include "cli/os/random.h"

namespace korvane {

bool randomBytes(unsigned char* out, std::size_t size) {
  return size <= static_cast<std::size_t>(INT32_MAX) && RAND_bytes(out, static_cast<int>(size)) == 1;
}

}  // namespace korvane
