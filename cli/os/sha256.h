// SHA-256 digests, from the system's cryptographic library (OpenSSL's
// libcrypto on POSIX systems, BCrypt on Windows). A library that makes no
// digest (an OpenSSL whose configuration asks for a provider that is not
// there, say) is an error, never a digest of zeros that would pass for
// one: "Hashing failed: ..." with the library's reason where it gives one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "cli/util/error.h"
#include "cli/util/hex.h"

namespace korvane {

inline constexpr std::string_view kHashingFailed = "Hashing failed: the cryptographic library made no SHA-256 digest";

using Digest = std::array<unsigned char, 32>;

Result<Digest> sha256(std::string_view data);
// 64 lower-case hexadecimal digits.
inline std::string hexDigest(const Digest& digest) {
  return hexText(digest.data(), digest.size());
}

// A digest of data given piece by piece. Whatever fails on the way, the
// making of the digest's state included, finish() reports.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view data);
  // The digest of all that was added; called once, after which nothing
  // more is added.
  Result<Digest> finish();

 private:
  void* context_;
  // The first failure's error, kept until finish() reports it.
  std::optional<Error> failure_;
};

}  // namespace korvane
