#include "cli/snapshot/zip_writer.h"

#include <libdeflate.h>

#include <limits>
#include <memory>
#include <new>

#include "cli/util/quote.h"
#include "cli/util/utf8.h"

namespace korvane {

namespace {

constexpr int kLevel = 5;
constexpr std::uint16_t kVersion20 = 20;  // made by MS-DOS (0), version 2.0
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMethodDeflate = 8;
// The largest entry count, size and offset the classic fields hold: all
// ones in a field would tell a reader to look for a ZIP64 record, which
// korvane does not write. (A package holds at most 200 files within 32 MiB
// read, so these guard the writer, not the package's limits.)
constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint16_t>::max() - 1;
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max() - 1;

constexpr std::string_view kNameTooLong = "ZIP entry name too long (at most 65535 bytes): ";
constexpr std::string_view kTooManyEntries = "ZIP archive holds too many entries (at most 65534)";
constexpr std::string_view kTooLarge = "ZIP archive too large for its 32-bit sizes and offsets";

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Bit 11 marks a name as UTF-8 when it is valid UTF-8 and holds a
// character above 125 (a tilde, DEL or anything outside ASCII).
bool needsUtf8Flag(std::string_view name) {
  bool above = false;
  while (!name.empty()) {
    std::size_t n = utf8::validLength(name);
    if (n == 0) return false;
    if (static_cast<unsigned char>(name[0]) > 125) above = true;
    name.remove_prefix(n);
  }
  return above;
}

}  // namespace

Compressor::~Compressor() {
  if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
}

libdeflate_compressor* Compressor::get() {
  if (compressor_ == nullptr) compressor_ = libdeflate_alloc_compressor(kLevel);
  if (compressor_ == nullptr) throw std::bad_alloc();
  return compressor_;
}

ZipEntry deflateEntry(std::string name, std::string_view data) {
  Compressor compressor;
  return deflateEntry(compressor, std::move(name), data);
}

ZipEntry deflateEntry(Compressor& owner, std::string name, std::string_view data) {
  libdeflate_compressor* compressor = owner.get();
  ZipEntry entry;
  entry.name = std::move(name);
  entry.size = data.size();
  entry.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
  entry.compressed.resize(libdeflate_deflate_compress_bound(compressor, data.size()));
  std::size_t n = libdeflate_deflate_compress(compressor, data.data(), data.size(), entry.compressed.data(),
                                              entry.compressed.size());
  entry.compressed.resize(n);
  return entry;
}

Status ZipWriter::add(const ZipEntry& entry) {
  if (entry.name.size() > kMaxZipNameBytes) return fail(std::string(kNameTooLong) + quote(entry.name));
  if (central_.size() >= kMaxEntries) return fail(std::string(kTooManyEntries));
  if (entry.size > kMax32 || entry.compressed.size() > kMax32 || size() > kMax32) {
    return fail(std::string(kTooLarge));
  }
  std::uint16_t flags = kFlagDataDescriptor | (needsUtf8Flag(entry.name) ? kFlagUtf8 : 0);
  Central c{entry.name,
            flags,
            entry.crc,
            static_cast<std::uint32_t>(entry.compressed.size()),
            static_cast<std::uint32_t>(entry.size),
            static_cast<std::uint32_t>(size())};
  // Local header: CRC and sizes follow the data in the descriptor.
  put32(out_, 0x04034b50);
  put16(out_, kVersion20);
  put16(out_, flags);
  put16(out_, kMethodDeflate);
  put16(out_, 0);  // time
  put16(out_, 0);  // date
  put32(out_, 0);
  put32(out_, 0);
  put32(out_, 0);
  put16(out_, static_cast<std::uint16_t>(entry.name.size()));
  put16(out_, 0);  // no extra fields
  out_ += entry.name;
  out_ += entry.compressed;
  put32(out_, 0x08074b50);
  put32(out_, c.crc);
  put32(out_, c.compressedSize);
  put32(out_, c.size);
  central_.push_back(std::move(c));
  return {};
}

Status ZipWriter::finish() {
  // The central directory's start and length: 46 bytes and the name for
  // each entry.
  std::uint64_t length = 0;
  for (const Central& c : central_) length += 46 + c.name.size();
  if (size() > kMax32 || length > kMax32) return fail(std::string(kTooLarge));
  auto start = static_cast<std::uint32_t>(size());
  for (const Central& c : central_) {
    put32(out_, 0x02014b50);
    put16(out_, kVersion20);  // made by
    put16(out_, kVersion20);  // needed
    put16(out_, c.flags);
    put16(out_, kMethodDeflate);
    put16(out_, 0);
    put16(out_, 0);
    put32(out_, c.crc);
    put32(out_, c.compressedSize);
    put32(out_, c.size);
    put16(out_, static_cast<std::uint16_t>(c.name.size()));
    put16(out_, 0);  // extra
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk
    put16(out_, 0);  // internal attributes
    put32(out_, 0);  // external attributes
    put32(out_, c.offset);
    out_ += c.name;
  }
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  put16(out_, static_cast<std::uint16_t>(central_.size()));
  put16(out_, static_cast<std::uint16_t>(central_.size()));
  put32(out_, static_cast<std::uint32_t>(length));
  put32(out_, start);
  put16(out_, 0);
  central_.clear();
  return {};
}

}  // namespace korvane
