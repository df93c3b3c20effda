// The combined hash of a snapshot: SHA-256 over, for each file in byte
// order of path, the path, one zero byte and the file's 32-byte digest. A
// work record names it; pull checks it, and pack and status print it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/os/sha256.h"
#include "cli/snapshot/package.h"

namespace korvane {

class CombinedHash {
 public:
  // Files are added in byte order of path.
  void add(std::string_view path, const Digest& digest);
  // 64 lower-case hexadecimal digits; called once, at the end. An error
  // when the digest could not be made (kHashingFailed).
  Result<std::string> hex();

 private:
  Sha256 sha_;
};

// The combined hash of `files`, whatever their order.
Result<std::string> combinedHash(const std::vector<PackedFile>& files);

}  // namespace korvane
