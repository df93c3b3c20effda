#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

#include "cli/os/crypto_start.h"
#include "cli/os/sha256.h"

namespace korvane {

namespace {

// kHashingFailed with OpenSSL's reason for the first error it queued. The
// queue is emptied, so that nothing read later (libcurl's own report)
// takes these errors for its own.
Error hashingFailed() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string message(kHashingFailed);
  if (const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr) {
    message += ": ";
    message += reason;
  }
  return Error{std::move(message), std::nullopt};
}

}  // namespace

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

Result<Digest> sha256(std::string_view data) {
  Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != digest.size()) {
    return std::unexpected(hashingFailed());
  }
  return digest;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) {
    failure_ = Error{std::string(kOutOfMemory), std::nullopt};
  } else if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
    failure_ = hashingFailed();
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::add(std::string_view data) {
  if (failure_) return;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data.data(), data.size()) != 1) failure_ = hashingFailed();
}

Result<Digest> Sha256::finish() {
  if (failure_) return std::unexpected(std::move(*failure_));
  Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &size) != 1 || size != digest.size()) {
    return std::unexpected(hashingFailed());
  }
  return digest;
}

}  // namespace korvane
