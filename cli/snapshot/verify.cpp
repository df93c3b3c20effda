#include "cli/snapshot/verify.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cli/os/sha256.h"
#include "cli/snapshot/central_directory.h"
#include "cli/snapshot/combined_hash.h"
#include "cli/snapshot/path_clash.h"
#include "cli/snapshot/safe_path.h"
#include "cli/util/quote.h"
#include "cli/util/worker_pool.h"

namespace korvane {

namespace {

constexpr std::string_view kTooManyEntries = "Too many ZIP entries";
constexpr std::string_view kExpandedSize = "ZIP exceeds expanded-size limits";
constexpr std::string_view kEntryTooLong = "ZIP file exceeds limit";
constexpr std::string_view kHashMismatch = "Hash/inventory mismatch: ";
constexpr std::string_view kCombinedMismatch = "Combined snapshot hash mismatch";

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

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

// One entry whose header has passed: its data as they lie in the bundle,
// and the room for its contents.
struct Extraction {
  std::string name;
  std::string_view data;
  bool deflated = false;
  std::uint64_t size = 0;  // declared
  std::uint32_t crc = 0;   // declared
  char* out = nullptr;
  Digest digest{};
  std::optional<Error> error;
  bool atReadLimit = false;  // data longer than declared pass the read limit
};

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Data that run past the declared size. At the largest size allowed, that
// is the read limit itself.
Error longerThanDeclared(const Extraction& e) {
  if (e.atReadLimit) return Error{std::string(kEntryTooLong), std::nullopt};
  return zipError(e.name, "data longer than declared");
}

// Inflates (or copies) the entry into exactly its declared size, then checks
// the CRC-32 of the central directory and takes the SHA-256. Inflating
// into a buffer of the declared size bounds the work by the declaration,
// whatever the data hold.
Status extract(libdeflate_decompressor* decompressor, Extraction& e) {
  std::size_t got = e.data.size();
  if (!e.deflated) {
    if (got > e.size) return std::unexpected(longerThanDeclared(e));
    std::copy(e.data.begin(), e.data.end(), e.out);
  } else {
    if (decompressor == nullptr) return std::unexpected(zipError(e.name, "out of memory"));
    libdeflate_result r =
        libdeflate_deflate_decompress_ex(decompressor, e.data.data(), e.data.size(), e.out, e.size, nullptr, &got);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return std::unexpected(longerThanDeclared(e));
    if (r != LIBDEFLATE_SUCCESS) return std::unexpected(zipError(e.name, "invalid compressed data"));
  }
  if (got < e.size) return std::unexpected(zipError(e.name, "data shorter than declared"));
  if (static_cast<std::uint32_t>(libdeflate_crc32(0, e.out, got)) != e.crc) {
    return std::unexpected(zipError(e.name, "checksum error"));
  }
  e.digest = TRY(sha256(std::string_view(e.out, got)));
  return {};
}

// Extracts every entry on every core. Errors stay those of the sequential
// order: an entry after one that failed is skipped, one before it is still
// done, and the caller reports the first failure by index.
void extractAll(std::vector<Extraction>& entries, Progress* progress) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> firstFailure{entries.size()};
  runOnWorkers(entries.size(), [&] {
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
    for (std::size_t i; (i = next++) < entries.size();) {
      if (i > firstFailure.load()) continue;
      Status status = extract(decompressor.get(), entries[i]);
      if (progress != nullptr) progress->add(entries[i].size);
      if (status) continue;
      entries[i].error = std::move(status.error());
      std::size_t seen = firstFailure.load();
      while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
      }
    }
  });
}

// The declared sizes of all entries together, capped at `cap`: room for
// every content that can pass, reserved at once; or, capped at the most a
// number holds, the whole figure a package over its total is told.
std::uint64_t declaredTotal(zip_t* archive, zip_int64_t count, std::uint64_t cap) {
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count && total < cap; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0) {
      total = st.size > cap - total ? cap : total + st.size;
    }
  }
  return total;
}

// What an archive from outside is read as: a snapshot downloaded for pull,
// or a ZIP package named for pack or status. Each has its own limits, and
// its own words for them.
enum class ArchiveUse { snapshot, package };

struct ArchiveLimits {
  std::uint64_t entries;
  std::uint64_t entryBytes;
  std::uint64_t totalBytes;
};

ArchiveLimits limitsOf(ArchiveUse use) {
  if (use == ArchiveUse::snapshot) return {kMaxBundleEntries, kMaxEntryBytes, kMaxBundleBytes};
  return {kMaxPackageFiles, kMaxPackageFileBytes, kMaxPackageBytes};
}

// An archive's entries, judged and extracted, in central-directory order;
// their contents lie in `storage`. A package's folder entries are apart.
struct ArchiveContents {
  std::unique_ptr<char[]> storage;
  std::vector<Extraction> entries;
  std::vector<std::string> folders;
};

// A folder entry, which zip -r, Finder and Explorer write for every folder:
// the service reads it as adding no file, but its name must still be one
// the path rule lets pass once the slash at its end is set aside; the
// refusal quotes the whole name, which fails at the same segment.
bool isFolderEntry(std::string_view name) {
  return name.ends_with('/');
}

Status safeFolderEntry(std::string_view name) {
  if (safePath(name.substr(0, name.size() - 1))) return {};
  return safePath(name);
}

Result<ArchiveContents> extractArchive(std::string_view bundle, ArchiveUse use, Progress* progress) {
  const ArchiveLimits limits = limitsOf(use);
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
  if (count < 0) return fail(std::string(kTooManyEntries));
  if (use == ArchiveUse::snapshot && static_cast<std::uint64_t>(count) > limits.entries) {
    return fail(std::string(kTooManyEntries));
  }

  // The names korvane judges and writes are the central directory's bytes
  // as stored. libzip reads a NUL as a blank and lets a Unicode Path extra
  // field stand in for the stored name; a name that two readers read
  // differently is refused, never written.
  std::vector<CentralEntry> stored = TRY(centralDirectory(bundle));
  if (stored.size() != static_cast<std::uint64_t>(count)) return fail(std::string(kAmbiguousPath));
  if (use == ArchiveUse::package) {
    // A package's limit counts files, as the service does, not its folders.
    auto files = static_cast<std::uint64_t>(
        std::count_if(stored.begin(), stored.end(), [](const CentralEntry& e) { return !isFolderEntry(e.name); }));
    if (files > limits.entries) return std::unexpected(tooManyFiles(files));
  }

  ArchiveContents contents;
  std::uint64_t capacity = declaredTotal(archive.get(), count, limits.totalBytes);
  contents.storage = std::make_unique_for_overwrite<char[]>(capacity);
  // An entry past the limits, in the words of the archive's use.
  auto tooLarge = [&](std::string_view name, std::uint64_t size) -> Error {
    if (use == ArchiveUse::snapshot) return Error{std::string(kExpandedSize), std::nullopt};
    if (size > limits.entryBytes) return fileTooLarge(name, size);
    return filesTooLarge(declaredTotal(archive.get(), count, UINT64_MAX));
  };
  // Headers are judged in order, and every limit before any data is
  // inflated; a header that fails still lets the entries before it be
  // extracted, as their own errors come first.
  std::vector<Extraction>& entries = contents.entries;
  std::optional<Error> headerError;
  auto headers = [&]() -> Status {
    PathClashes clashes;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
      auto index = static_cast<zip_uint64_t>(i);
      const char* rawName = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
      if (rawName == nullptr) return fail(std::string("zip: ") + zip_strerror(archive.get()));
      std::string name(stored[index].name);
      const bool folder = use == ArchiveUse::package && isFolderEntry(name);
      TRY(folder ? safeFolderEntry(name) : safePath(name));
      if (std::string_view(rawName) != name) return fail(std::string(kAmbiguousPath));
      if (folder) {
        contents.folders.push_back(std::move(name));
        continue;
      }
      // A snapshot is refused only for names that are one but for case, as
      // it always has been; a file in a folder's way fails as the pull
      // writes it. A package is refused for either, as the service does.
      // Each name added is this entry's, or an earlier one's that passed.
      if (auto clash = clashes.add(name)) {
        auto named = [&](std::size_t added) -> std::string_view {
          return added < entries.size() ? std::string_view(entries[added].name) : std::string_view(name);
        };
        if (use == ArchiveUse::package) {
          return std::unexpected(packageClash(*clash, named(clash->file), named(clash->other)));
        }
        if (clash->kind == PathClash::Kind::sameName) return fail(std::string(kAmbiguousPath));
      }
      std::uint8_t system = 0;
      std::uint32_t attributes = 0;
      if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) != 0) {
        return fail(std::string("zip: ") + zip_strerror(archive.get()));
      }
      EntryKind kind = kindOf(system, attributes);
      if (kind.link || kind.directory) return fail(std::string(kAmbiguousPath));

      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &st) != 0) {
        return fail(std::string("zip: ") + zip_strerror(archive.get()));
      }
      if (st.size > limits.entryBytes || st.size > limits.totalBytes - total || total + st.size > capacity) {
        return std::unexpected(tooLarge(name, st.size));
      }
      if (st.encryption_method != ZIP_EM_NONE) return std::unexpected(zipError(name, "encrypted"));
      if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
        return std::unexpected(zipError(name, "unsupported compression method " + std::to_string(st.comp_method)));
      }
      std::string_view data = TRY(entryData(bundle, stored[index].localOffset, st.comp_size));
      entries.push_back({std::move(name),
                         data,
                         st.comp_method == ZIP_CM_DEFLATE,
                         st.size,
                         st.crc,
                         contents.storage.get() + total,
                         {},
                         std::nullopt,
                         use == ArchiveUse::snapshot && st.size == limits.entryBytes});
      total += st.size;
    }
    return {};
  };
  if (Status status = headers(); !status) headerError = std::move(status.error());
  if (progress != nullptr) {
    std::uint64_t total = 0;
    for (const auto& e : entries) total += e.size;
    progress->begin(use == ArchiveUse::snapshot ? Stage::verifying : Stage::packing, total);
  }
  extractAll(entries, progress);
  for (auto& e : entries) {
    if (e.error) return std::unexpected(std::move(*e.error));
  }
  if (headerError) return std::unexpected(std::move(*headerError));
  return contents;
}

}  // namespace

Result<SnapshotFiles> verifiedFiles(std::string_view bundle, const Work& work, Progress* progress) {
  ArchiveContents contents = TRY(extractArchive(bundle, ArchiveUse::snapshot, progress));
  const std::vector<Extraction>& entries = contents.entries;
  SnapshotFiles snapshot;
  snapshot.storage = std::move(contents.storage);

  // Paths in byte order: the order of the combined hash.
  std::map<std::string_view, const Extraction*> byPath;
  for (const auto& e : entries) {
    byPath.emplace(e.name, &e);
    snapshot.files.emplace(e.name, std::string_view(e.out, e.size));
  }
  const auto& files = snapshot.files;

  if (work.Files.size() != files.size()) return fail(std::string(kInventoryMismatch));
  std::map<std::string_view, const File*> inventory;
  for (const File& f : work.Files) {
    if (!inventory.emplace(f.Path, &f).second) return fail(std::string(kDuplicateInventory));
  }
  CombinedHash combined;
  for (const auto& [path, e] : byPath) {
    auto it = inventory.find(path);
    if (it == inventory.end() || it->second->Bytes != static_cast<std::int64_t>(e->size) ||
        it->second->SHA != hexDigest(e->digest)) {
      return fail(std::string(kHashMismatch) + std::string(path));
    }
    combined.add(path, e->digest);
  }
  if (TRY(combined.hex()) != work.SHA) return fail(std::string(kCombinedMismatch));
  return snapshot;
}

Result<ZipPackage> zipPackageFiles(std::string_view zip, Progress* progress) {
  ArchiveContents contents = TRY(extractArchive(zip, ArchiveUse::package, progress));
  ZipPackage package;
  package.files.reserve(contents.entries.size());
  for (Extraction& e : contents.entries) package.files.push_back({std::move(e.name), e.size, e.digest});
  package.folders = std::move(contents.folders);
  return package;
}

Result<SnapshotFiles> zipPackageContents(std::string_view zip, Progress* progress) {
  ArchiveContents contents = TRY(extractArchive(zip, ArchiveUse::package, progress));
  SnapshotFiles package;
  package.storage = std::move(contents.storage);
  for (Extraction& e : contents.entries) package.files.emplace(std::move(e.name), std::string_view(e.out, e.size));
  return package;
}

}  // namespace korvane
