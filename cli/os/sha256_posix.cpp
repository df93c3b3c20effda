#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>

#include "cli/os/crypto_start.h"
#include "cli/os/sha256.h"

namespace korvane {

void startCryptoLibrary() {
#if defined(KORVANE_OPENSSL_WITHOUT_CONFIG)
  // The portable build's own OpenSSL reads no configuration file: the
  // host's (at the place Debian's build names, or in OPENSSL_CONF) was
  // written for the host's OpenSSL, and one that activates a provider this
  // one cannot load leaves it without digests or random bytes. OpenSSL
  // settles the question once, at its first start, whoever asks later
  // (libcurl, or the first digest, which would load the file).
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#endif
  // The Debian-linked build takes the system's OpenSSL as the system has
  // set it up.
}

Digest sha256(std::string_view data) {
  Digest digest{};
  unsigned int size = 0;
  // EVP_Digest cannot fail for SHA-256 with a valid buffer.
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) throw std::bad_alloc();
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::add(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data.data(), data.size());
}

Digest Sha256::finish() {
  Digest digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &size);
  return digest;
}

}  // namespace korvane
