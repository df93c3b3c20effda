#include <openssl/evp.h>
#include <openssl/rand.h>

#include "cli/os/random.h"
#include "cli/os/sha256.h"

namespace korvane {

Digest sha256(std::string_view data) {
  Digest digest{};
  unsigned int size = 0;
  // EVP_Digest cannot fail for SHA-256 with a valid buffer.
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

bool randomBytes(unsigned char* out, std::size_t size) {
  return size <= static_cast<std::size_t>(INT32_MAX) && RAND_bytes(out, static_cast<int>(size)) == 1;
}

CombinedHash::CombinedHash() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

CombinedHash::~CombinedHash() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void CombinedHash::add(std::string_view path, const Digest& digest) {
  auto* ctx = static_cast<EVP_MD_CTX*>(context_);
  const unsigned char zero = 0;
  EVP_DigestUpdate(ctx, path.data(), path.size());
  EVP_DigestUpdate(ctx, &zero, 1);
  EVP_DigestUpdate(ctx, digest.data(), digest.size());
}

std::string CombinedHash::hex() {
  Digest digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &size);
  return hexDigest(digest);
}

}  // namespace korvane
