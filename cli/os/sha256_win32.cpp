#include <windows.h>
// windows.h first: bcrypt.h and winternl.h need its types.
#include <bcrypt.h>
#include <winternl.h>

#include <string>

#include "cli/os/crypto_start.h"
#include "cli/os/file.h"
#include "cli/os/sha256.h"

namespace korvane {

// BCrypt and Schannel are the system's own and need no start.
void startCryptoLibrary() {}

namespace {

// The algorithm's provider, opened once for the process; its handle may be
// shared between threads.
struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = 0;
};

const Provider& sha256Provider() {
  static const Provider provider = [] {
    Provider opened;
    opened.status = BCryptOpenAlgorithmProvider(&opened.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return opened;
  }();
  return provider;
}

// kHashingFailed with the system's words for `status`.
Error hashingFailed(NTSTATUS status) {
  return Error{std::string(kHashingFailed) + ": " + osReason(static_cast<int>(RtlNtStatusToDosError(status))),
               std::nullopt};
}

// A new hash object in `hash`, which the system keeps (Windows 8 and later).
NTSTATUS newHash(BCRYPT_HASH_HANDLE& hash) {
  const Provider& provider = sha256Provider();
  if (!BCRYPT_SUCCESS(provider.status)) return provider.status;
  return BCryptCreateHash(provider.handle, &hash, nullptr, 0, nullptr, 0, 0);
}

NTSTATUS update(BCRYPT_HASH_HANDLE hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ULONG chunk = static_cast<ULONG>(size < (1u << 30) ? size : (1u << 30));
    NTSTATUS status = BCryptHashData(hash, const_cast<PUCHAR>(bytes), chunk, 0);
    if (!BCRYPT_SUCCESS(status)) return status;
    bytes += chunk;
    size -= chunk;
  }
  return 0;
}

// Ends the digest into `digest` and lets the hash object go.
NTSTATUS finishHash(BCRYPT_HASH_HANDLE hash, Digest& digest) {
  NTSTATUS status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  BCryptDestroyHash(hash);
  return status;
}

}  // namespace

Result<Digest> sha256(std::string_view data) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (NTSTATUS status = newHash(hash); !BCRYPT_SUCCESS(status)) return std::unexpected(hashingFailed(status));
  Digest digest{};
  NTSTATUS status = update(hash, data.data(), data.size());
  if (BCRYPT_SUCCESS(status)) {
    status = finishHash(hash, digest);
  } else {
    BCryptDestroyHash(hash);
  }
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(hashingFailed(status));
  return digest;
}

Sha256::Sha256() : context_(nullptr) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (NTSTATUS status = newHash(hash); !BCRYPT_SUCCESS(status)) {
    failure_ = hashingFailed(status);
    return;
  }
  context_ = hash;
}

Sha256::~Sha256() {
  if (context_ != nullptr) BCryptDestroyHash(context_);
}

void Sha256::add(std::string_view data) {
  if (failure_) return;
  if (NTSTATUS status = update(context_, data.data(), data.size()); !BCRYPT_SUCCESS(status)) {
    failure_ = hashingFailed(status);
  }
}

Result<Digest> Sha256::finish() {
  if (failure_) return std::unexpected(std::move(*failure_));
  Digest digest{};
  NTSTATUS status = finishHash(context_, digest);
  context_ = nullptr;
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(hashingFailed(status));
  return digest;
}

}  // namespace korvane
