/*
 * Feeds path, zero byte and digest of each file into one running SHA-256, whose result depends on
 * the order of the calls; combinedHash therefore sorts before it adds.
 */
#include "cli/snapshot/combined_hash.h"

#include <algorithm>

namespace korvane {

void CombinedHash::add(std::string_view path, const Digest& digest) {
  sha_.add(path);
  sha_.add(std::string_view("\0", 1));
  sha_.add(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<std::string> CombinedHash::hex() {
  return hexDigest(TRY(sha_.finish()));
}

Result<std::string> combinedHash(const std::vector<PackedFile>& files) {
  // Pointers are sorted, so the caller's files are neither copied nor reordered.
  std::vector<const PackedFile*> byPath;
  byPath.reserve(files.size());
  for (const PackedFile& f : files) byPath.push_back(&f);
  std::sort(byPath.begin(), byPath.end(), [](const PackedFile* a, const PackedFile* b) { return a->path < b->path; });
  CombinedHash combined;
  for (const PackedFile* f : byPath) combined.add(f->path, f->sha256);
  return combined.hex();
}

}  // namespace korvane
