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

// The combined hash of a snapshot: SHA-256 over, for each file in byte order
// of path, the path, one zero byte and the file's 32-byte digest.
class CombinedHash {
 public:
  CombinedHash();
  ~CombinedHash();
  CombinedHash(const CombinedHash&) = delete;
  CombinedHash& operator=(const CombinedHash&) = delete;

  void add(std::string_view path, const Digest& digest);
  std::string hex();

 private:
  void* context_;
};

}  // namespace korvane
