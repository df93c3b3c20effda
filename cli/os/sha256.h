// SHA-256 digests, from the system's cryptographic library (OpenSSL's
// libcrypto on POSIX systems, BCrypt on Windows).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "cli/util/hex.h"

namespace korvane {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view data);
// 64 lower-case hexadecimal digits.
inline std::string hexDigest(const Digest& digest) {
  return hexText(digest.data(), digest.size());
}

// A digest of data given piece by piece. A system that cannot make the
// digest's state is out of memory, reported as any failed allocation is.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view data);
  // The digest of all that was added; called once, after which nothing
  // more is added.
  Digest finish();

 private:
  void* context_;
};

}  // namespace korvane
