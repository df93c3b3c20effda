#include "cli/util/sha256.h"

#include <openssl/evp.h>

namespace korvane {

Digest sha256(std::string_view data) {
  Digest digest{};
  unsigned int size = 0;
  // EVP_Digest cannot fail for SHA-256 with a valid buffer.
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

std::string hexDigest(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace korvane
