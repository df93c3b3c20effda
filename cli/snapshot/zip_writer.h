// korvane's ZIP writer: entries compressed with Deflate, written with fixed
// settings so that a package carries no file times, permissions or
// comments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/util/error.h"

struct libdeflate_compressor;

namespace korvane {

// The longest entry name the ZIP format can store: its length is a 16-bit
// field.
inline constexpr std::size_t kMaxZipNameBytes = 0xFFFF;

// One entry's data, already compressed (see deflateEntry).
struct ZipEntry {
  std::string name;
  std::string compressed;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // uncompressed
};

// A deflate compressor, made at its first use and kept for the entries
// after it: one for each thread that compresses, owned by that thread's
// work. (Not a thread_local: a destructor of one crashes at thread exit
// under mingw-w64.)
class Compressor {
 public:
  Compressor() = default;
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Throws std::bad_alloc when no compressor can be made.
  libdeflate_compressor* get();

 private:
  libdeflate_compressor* compressor_ = nullptr;
};

// Deflate at level 5 and the CRC-32 of `data`. Each entry is compressed on
// its own, so entries can be compressed in any order or in parallel and the
// archive's bytes stay the same.
ZipEntry deflateEntry(Compressor& compressor, std::string name, std::string_view data);
// The same with a compressor for this entry alone.
ZipEntry deflateEntry(std::string name, std::string_view data);

// Writes an archive at the end of `out`, which may already hold other
// bytes (a form around the archive, say): offsets count from where the
// archive starts. It writes no ZIP64 records, so it refuses what the
// classic format's fields cannot hold, rather than let a length wrap: a
// name over 65,535 bytes, more than 65,534 entries, sizes and offsets of
// 4 GiB or more. It writes no extra fields and no comments, so those never
// overflow theirs.
class ZipWriter {
 public:
  explicit ZipWriter(std::string& out) : out_(out), base_(out.size()) {}

  // Appends the entry's local header, data and data descriptor; on failure
  // nothing is appended.
  Status add(const ZipEntry& entry);
  // Appends the central directory; on failure nothing is appended.
  Status finish();
  // The archive's length so far.
  std::size_t size() const { return out_.size() - base_; }

 private:
  struct Central {
    std::string name;
    std::uint16_t flags;
    std::uint32_t crc;
    std::uint32_t compressedSize;
    std::uint32_t size;
    std::uint32_t offset;
  };
  std::string& out_;
  std::size_t base_;
  std::vector<Central> central_;
};

}  // namespace korvane
