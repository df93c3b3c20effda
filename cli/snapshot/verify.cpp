#include "cli/snapshot/verify.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "cli/snapshot/central_directory.h"
#include "cli/snapshot/safe_path.h"
#include "cli/util/quote.h"
#include "cli/util/sha256.h"
#include "cli/util/unicode.h"
#include "cli/util/utf8.h"

namespace korvane {

namespace {

constexpr std::string_view kTooManyEntries = "Too many ZIP entries";
constexpr std::string_view kAmbiguous = "Unsafe, duplicate or ambiguous ZIP path";
constexpr std::string_view kExpandedSize = "ZIP exceeds expanded-size limits";
constexpr std::string_view kEntryTooLong = "ZIP file exceeds limit";
constexpr std::string_view kInventoryMismatch = "Snapshot inventory mismatch";
constexpr std::string_view kDuplicateInventory = "Duplicate inventory entry";
constexpr std::string_view kHashMismatch = "Hash/inventory mismatch: ";
constexpr std::string_view kCombinedMismatch = "Combined snapshot hash mismatch";

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The name as its key for duplicates: each character lower-cased, a byte
// that is not UTF-8 read as U+FFFD.
std::string foldedKey(std::string_view name) {
  std::string key;
  while (!name.empty()) {
    char32_t c;
    name.remove_prefix(utf8::decode(name, c));
    utf8::append(key, unicode::toLower(c));
  }
  return key;
}

// What an entry's mode says, by the system that made it.
struct EntryKind {
  bool link = false;
  bool directory = false;
};

EntryKind kindOf(std::uint8_t system, std::uint32_t attributes) {
  switch (system) {
    case 3:   // Unix
    case 19:  // OS X
      return {((attributes >> 16) & 0xF000) == 0xA000, ((attributes >> 16) & 0xF000) == 0x4000};
    case 0:   // MS-DOS
    case 11:  // NTFS
    case 14:  // VFAT
      return {false, (attributes & 0x10) != 0};
    default: return {};
  }
}

Error zipError(std::string_view name, std::string_view what) {
  return Error{"zip: entry " + quote(name) + ": " + std::string(what), std::nullopt};
}

// Reads an entry's data into `out`, which has room for its declared size
// and one byte more: one byte past the declared size is enough to tell
// data that run longer. The CRC-32 is checked against the central
// directory.
Result<std::string_view> readEntry(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, std::string_view name,
                                   char* out) {
  if (st.encryption_method != ZIP_EM_NONE) return std::unexpected(zipError(name, "encrypted"));
  if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
    return std::unexpected(zipError(name, "unsupported compression method " + std::to_string(st.comp_method)));
  }
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return fail(std::string("zip: ") + zip_strerror(archive));
  std::uint64_t want = std::min<std::uint64_t>(st.size, kMaxEntryBytes) + 1;
  std::uint64_t got = 0;
  std::string readError;
  while (got < want) {
    zip_int64_t n = zip_fread(file, out + got, want - got);
    if (n < 0) {
      readError = zip_file_strerror(file);
      break;
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  zip_fclose(file);
  if (!readError.empty()) return fail("zip: " + readError);
  if (got > kMaxEntryBytes) return fail(std::string(kEntryTooLong));
  if (got > st.size) return std::unexpected(zipError(name, "data longer than declared"));
  if (got < st.size) return std::unexpected(zipError(name, "data shorter than declared"));
  std::uint32_t crc = static_cast<std::uint32_t>(libdeflate_crc32(0, out, got));
  if (crc != st.crc) return std::unexpected(zipError(name, "checksum error"));
  return std::string_view(out, got);
}

// The declared sizes of all entries together, capped at the limit: room for
// every content that can pass, reserved at once.
std::uint64_t declaredTotal(zip_t* archive, zip_int64_t count) {
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count && total < kMaxBundleBytes; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0) total += st.size;
  }
  return std::min(total, kMaxBundleBytes);
}

}  // namespace

Result<SnapshotFiles> verifiedFiles(std::string_view bundle, const Work& work) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bundle.data(), bundle.size(), 0, &error);
  if (source == nullptr) {
    std::string message = std::string("zip: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(message);
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    std::string message = std::string("zip: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return fail(message);
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxBundleEntries) return fail(std::string(kTooManyEntries));

  // The names korvane judges and writes are the central directory's bytes
  // as stored. libzip reads a NUL as a blank and lets a Unicode Path extra
  // field stand in for the stored name; a name that two readers read
  // differently is refused, never written.
  std::vector<CentralEntry> stored = TRY(centralDirectory(bundle));
  if (stored.size() != static_cast<std::uint64_t>(count)) return fail(std::string(kAmbiguous));

  SnapshotFiles snapshot;
  // One byte more than all contents, for the look past the last entry's end.
  std::uint64_t capacity = declaredTotal(archive.get(), count) + 1;
  snapshot.storage = std::make_unique_for_overwrite<char[]>(capacity);
  std::set<std::string> keys;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (rawName == nullptr) return fail(std::string("zip: ") + zip_strerror(archive.get()));
    std::string name(stored[index].name);
    TRY(safePath(name));
    if (std::string_view(rawName) != name) return fail(std::string(kAmbiguous));
    if (!keys.insert(foldedKey(name)).second) return fail(std::string(kAmbiguous));
    std::uint8_t system = 0;
    std::uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) != 0) {
      return fail(std::string("zip: ") + zip_strerror(archive.get()));
    }
    EntryKind kind = kindOf(system, attributes);
    if (kind.link || kind.directory) return fail(std::string(kAmbiguous));

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &st) != 0) {
      return fail(std::string("zip: ") + zip_strerror(archive.get()));
    }
    // Declared sizes are judged before any data is decompressed.
    if (st.size > kMaxEntryBytes || st.size > kMaxBundleBytes - total) return fail(std::string(kExpandedSize));
    if (total + st.size + 1 > capacity) return fail(std::string(kExpandedSize));
    char* out = snapshot.storage.get() + total;
    total += st.size;
    snapshot.files[name] = TRY(readEntry(archive.get(), index, st, name, out));
  }
  const auto& files = snapshot.files;

  if (work.Files.size() != files.size()) return fail(std::string(kInventoryMismatch));
  std::map<std::string_view, const File*> inventory;
  for (const File& f : work.Files) {
    if (!inventory.emplace(f.Path, &f).second) return fail(std::string(kDuplicateInventory));
  }
  // Paths in byte order: the order of the combined hash.
  CombinedHash combined;
  for (const auto& [path, data] : files) {
    Digest digest = sha256(data);
    auto it = inventory.find(path);
    if (it == inventory.end() || it->second->Bytes != static_cast<std::int64_t>(data.size()) ||
        it->second->SHA != hexDigest(digest)) {
      return fail(std::string(kHashMismatch) + path);
    }
    combined.add(path, digest);
  }
  if (combined.hex() != work.SHA) return fail(std::string(kCombinedMismatch));
  return snapshot;
}

}  // namespace korvane
