#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <new>

#include "cli/os/crypto_start.h"
#include "cli/os/sha256.h"

namespace korvane {

// BCrypt and Schannel are the system's own and need no start.
void startCryptoLibrary() {}

namespace {

// One provider for the process; its handle may be shared between threads.
BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return BCRYPT_ALG_HANDLE{};
    return opened;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE newHash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The system keeps the hash object itself (Windows 8 and later).
  if (BCryptCreateHash(sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0) return nullptr;
  return hash;
}

void update(BCRYPT_HASH_HANDLE hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ULONG chunk = static_cast<ULONG>(size < (1u << 30) ? size : (1u << 30));
    BCryptHashData(hash, const_cast<PUCHAR>(bytes), chunk, 0);
    bytes += chunk;
    size -= chunk;
  }
}

Digest finishHash(BCRYPT_HASH_HANDLE hash) {
  Digest digest{};
  BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  BCryptDestroyHash(hash);
  return digest;
}

}  // namespace

Digest sha256(std::string_view data) {
  BCRYPT_HASH_HANDLE hash = newHash();
  // The system could not make a hash object: out of memory, reported as
  // any failed allocation is.
  if (hash == nullptr) throw std::bad_alloc();
  update(hash, data.data(), data.size());
  return finishHash(hash);
}

Sha256::Sha256() : context_(newHash()) {
  if (context_ == nullptr) throw std::bad_alloc();
}

Sha256::~Sha256() {
  if (context_ != nullptr) BCryptDestroyHash(context_);
}

void Sha256::add(std::string_view data) {
  update(context_, data.data(), data.size());
}

Digest Sha256::finish() {
  Digest digest = finishHash(context_);
  context_ = nullptr;
  return digest;
}

}  // namespace korvane
