#include "cli/snapshot/central_directory.h"

#include <optional>
#include <string>

namespace korvane {

namespace {

constexpr std::string_view kNoEnd = "zip: end of central directory not found";
constexpr std::string_view kMalformed = "zip: malformed central directory";
constexpr std::string_view kBadLocalHeader = "zip: malformed local header";

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;

// Little-endian fields, read only where the caller has checked the bounds.
std::uint64_t field(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool fits(std::string_view bytes, std::uint64_t at, std::uint64_t length) {
  return at <= bytes.size() && length <= bytes.size() - at;
}

// The end record is the one whose comment reaches exactly to the end of the
// archive: a signature inside a comment or inside data would leave bytes
// over, or run past the end.
std::optional<std::size_t> endRecord(std::string_view archive) {
  if (archive.size() < kEndSize) return std::nullopt;
  std::size_t last = archive.size() - kEndSize;
  std::size_t first = last > kMaxComment ? last - kMaxComment : 0;
  for (std::size_t at = last + 1; at-- > first;) {
    if (field(archive, at, 4) == kEndSignature && field(archive, at + 20, 2) == last - at) return at;
  }
  return std::nullopt;
}

struct Directory {
  std::uint64_t count;
  std::uint64_t size;
  std::uint64_t offset;
};

Result<Directory> directoryOf(std::string_view archive, std::size_t end) {
  Directory d{field(archive, end + 10, 2), field(archive, end + 12, 4), field(archive, end + 16, 4)};
  // Saturated fields say the true values are in the ZIP64 end record.
  if (field(archive, end + 8, 2) != 0xFFFF && d.count != 0xFFFF && d.size != 0xFFFFFFFF && d.offset != 0xFFFFFFFF) {
    return d;
  }
  if (end < kZip64LocatorSize) return fail(std::string(kMalformed));
  std::size_t locator = end - kZip64LocatorSize;
  if (field(archive, locator, 4) != kZip64LocatorSignature) return fail(std::string(kMalformed));
  std::uint64_t at = field(archive, locator + 8, 8);
  if (!fits(archive, at, kZip64EndSize) || field(archive, at, 4) != kZip64EndSignature) {
    return fail(std::string(kMalformed));
  }
  return Directory{field(archive, at + 32, 8), field(archive, at + 40, 8), field(archive, at + 48, 8)};
}

// The local header's offset of the central entry at `at`: from its ZIP64
// extra field when the header's own field is saturated. That field holds
// only the saturated values, in a fixed order: size, compressed size,
// offset.
Result<std::uint64_t> localOffsetOf(std::string_view directory, std::size_t at, std::size_t nameLength,
                                    std::size_t extraLength) {
  std::uint64_t offset = field(directory, at + 42, 4);
  if (offset != 0xFFFFFFFF) return offset;
  std::size_t skip =
      (field(directory, at + 24, 4) == 0xFFFFFFFF ? 8 : 0) + (field(directory, at + 20, 4) == 0xFFFFFFFF ? 8 : 0);
  std::string_view extra = directory.substr(at + kCentralSize + nameLength, extraLength);
  for (std::size_t e = 0; fits(extra, e, 4);) {
    std::size_t length = field(extra, e + 2, 2);
    if (!fits(extra, e + 4, length)) break;
    if (field(extra, e, 2) == kZip64Extra && skip + 8 <= length) return field(extra, e + 4 + skip, 8);
    e += 4 + length;
  }
  return fail(std::string(kMalformed));
}

}  // namespace

Result<std::vector<CentralEntry>> centralDirectory(std::string_view archive) {
  std::optional<std::size_t> end = endRecord(archive);
  if (!end) return fail(std::string(kNoEnd));
  Directory d = TRY(directoryOf(archive, *end));
  // Each entry takes at least its fixed header: a count beyond that is a
  // lie, refused before anything is reserved for it.
  if (!fits(archive, d.offset, d.size) || d.count > d.size / kCentralSize) return fail(std::string(kMalformed));
  std::string_view directory = archive.substr(d.offset, d.size);

  std::vector<CentralEntry> entries;
  entries.reserve(d.count);
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < d.count; ++i) {
    if (!fits(directory, at, kCentralSize) || field(directory, at, 4) != kCentralSignature) {
      return fail(std::string(kMalformed));
    }
    std::size_t nameLength = field(directory, at + 28, 2);
    std::size_t extraLength = field(directory, at + 30, 2);
    std::size_t rest = nameLength + extraLength + field(directory, at + 32, 2);
    if (!fits(directory, at + kCentralSize, rest)) return fail(std::string(kMalformed));
    std::uint64_t localOffset = TRY(localOffsetOf(directory, at, nameLength, extraLength));
    entries.push_back({directory.substr(at + kCentralSize, nameLength), localOffset});
    at += kCentralSize + rest;
  }
  return entries;
}

Result<std::string_view> entryData(std::string_view archive, std::uint64_t localOffset, std::uint64_t length) {
  if (!fits(archive, localOffset, kLocalSize) || field(archive, localOffset, 4) != kLocalSignature) {
    return fail(std::string(kBadLocalHeader));
  }
  std::uint64_t start =
      localOffset + kLocalSize + field(archive, localOffset + 26, 2) + field(archive, localOffset + 28, 2);
  if (!fits(archive, start, length)) return fail(std::string(kBadLocalHeader));
  return archive.substr(start, length);
}

}  // namespace korvane
