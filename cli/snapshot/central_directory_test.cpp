/*
 * Tests the central directory reader on archives built in memory by ZipWriter, then edited at
 * chosen fields. The helpers read and write little-endian numbers at the offsets of the ZIP
 * records, so that a case can spoil a single count, size, offset or signature. A table of archives
 * goes through centralDirectory for its names or its exact error; a second test follows the
 * returned offsets into entryData.
 */
#include "cli/snapshot/central_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/snapshot/zip_writer.h"

namespace korvane {
namespace {

// The reader keeps its own copies in an unnamed namespace, out of reach from here, so a change of
// wording there must be repeated here.
constexpr std::string_view kNoEnd = "zip: end of central directory not found";
constexpr std::string_view kMalformed = "zip: malformed central directory";
constexpr std::string_view kBadLocalHeader = "zip: malformed local header";

std::string zipOf(const std::vector<std::string>& names) {
  std::string out;
  ZipWriter writer(out);
  for (const auto& name : names) EXPECT_TRUE(writer.add(deflateEntry(name, "x")));
  EXPECT_TRUE(writer.finish());
  return out;
}

std::uint64_t get(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Writes the low `width` bytes of `value` over bytes that already exist: 0x0102 in width 2 becomes
// 02, 01.
void put(std::string& bytes, std::size_t at, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i, value >>= 8) bytes[at + i] = static_cast<char>(value & 0xFF);
}

std::string le(std::size_t width, std::uint64_t value) {
  std::string out(width, '\0');
  put(out, 0, width, value);
  return out;
}

// Where the end record of an archive without a comment begins.
std::size_t endOf(const std::string& zip) {
  return zip.size() - 22;
}

// Works on a copy, so one archive can serve many cases.
std::string edited(std::string zip, std::size_t at, std::size_t width, std::uint64_t value) {
  put(zip, at, width, value);
  return zip;
}

std::string withComment(std::string zip, const std::string& comment) {
  // Done before the comment is appended, since endOf counts 22 bytes back from the end.
  put(zip, endOf(zip) + 20, 2, comment.size());
  return zip + comment;
}

// The archive with its directory's place and count in a ZIP64 end record,
// the end record's own fields saturated.
std::string asZip64(std::string zip) {
  std::size_t end = endOf(zip);
  std::uint64_t count = get(zip, end + 10, 2), size = get(zip, end + 12, 4), offset = get(zip, end + 16, 4);
  // 44 is the record's size without its first 12 bytes, 56 - 12. The second count, the size and
  // the offset land at 32, 40 and 48, where the reader takes them.
  std::string record = le(4, 0x06064b50) + le(8, 44) + le(2, 45) + le(2, 45) + le(4, 0) + le(4, 0) + le(8, count) +
                       le(8, count) + le(8, size) + le(8, offset);
  // The record begins where the end record stood, hence the offset `end`. The locator must be the
  // 20 bytes right before the moved end record.
  std::string locator = le(4, 0x07064b50) + le(4, 0) + le(8, end) + le(4, 1);
  std::string tail = zip.substr(end);
  put(tail, 8, 2, 0xFFFF);
  put(tail, 10, 2, 0xFFFF);
  put(tail, 12, 4, 0xFFFFFFFF);
  put(tail, 16, 4, 0xFFFFFFFF);
  return zip.substr(0, end) + record + locator + tail;
}

struct Case {
  const char* what;
  std::string zip;
  std::vector<std::string> names;  // expected when `error` is empty
  std::string_view error;
};

TEST(CentralDirectory, ReadsStoredNamesOrRefuses) {
  const std::string one = zipOf({"a.tex"});
  // The explicit length keeps the NUL and the byte after it.
  const std::string nul("a/te\0t", 6);
  const std::string zip64 = asZip64(zipOf({"a", "b"}));
  const std::size_t directory = get(one, endOf(one) + 16, 4);
  // In the comment case the false signature has 22 bytes after its record but a length field of 0,
  // so the search goes on to the true one. The 76 in an offset below is the 20-byte locator plus
  // the 56-byte ZIP64 record.
  const Case cases[] = {
      {"no entries", zipOf({}), {}, {}},
      {"names as stored, in order",
       zipOf({"z.tex", nul, "th\xC3\xA9or\xC3\xA8me", "a.tex"}),
       {"z.tex", nul, "th\xC3\xA9or\xC3\xA8me", "a.tex"},
       {}},
      {"comment holding a signature", withComment(one, "PK\x05\x06" + std::string(40, '\0')), {"a.tex"}, {}},
      {"ZIP64 end record", zip64, {"a", "b"}, {}},
      {"empty input", "", {}, kNoEnd},
      {"not an archive", std::string(100, 'x'), {}, kNoEnd},
      {"last byte missing", one.substr(0, one.size() - 1), {}, kNoEnd},
      {"comment longer than what follows", edited(one, endOf(one) + 20, 2, 1), {}, kNoEnd},
      {"count beyond the directory", edited(one, endOf(one) + 10, 2, 2), {}, kMalformed},
      {"directory beyond the archive", edited(one, endOf(one) + 16, 4, 0xFFFFFFF0), {}, kMalformed},
      {"directory size beyond the archive", edited(one, endOf(one) + 12, 4, one.size()), {}, kMalformed},
      {"saturated count without ZIP64 records", edited(one, endOf(one) + 10, 2, 0xFFFF), {}, kMalformed},
      {"ZIP64 locator pointing past the end", edited(zip64, endOf(zip64) - 20 + 8, 8, zip64.size()), {}, kMalformed},
      {"ZIP64 record count beyond the directory", edited(zip64, endOf(zip64) - 76 + 32, 8, 1ull << 40), {}, kMalformed},
      {"central header signature broken", edited(one, directory, 1, 0), {}, kMalformed},
      {"name running past the directory", edited(one, directory + 28, 2, 0xFFFF), {}, kMalformed},
  };
  for (const auto& c : cases) {
    auto entries = centralDirectory(c.zip);
    if (!c.error.empty()) {
      ASSERT_FALSE(entries) << c.what;
      EXPECT_EQ(entries.error().message, c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(entries) << c.what << ": " << entries.error().message;
    std::vector<std::string> names;
    for (const auto& e : *entries) names.emplace_back(e.name);
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(CentralDirectory, FindsEntryDataAfterTheLocalHeader) {
  ZipEntry a = deflateEntry("a.tex", "first");
  ZipEntry b = deflateEntry("chapters/b.tex", std::string(1000, 'b'));
  std::string zip;
  ZipWriter writer(zip);
  ASSERT_TRUE(writer.add(a));
  ASSERT_TRUE(writer.add(b));
  ASSERT_TRUE(writer.finish());
  auto entries = centralDirectory(zip);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(*entryData(zip, (*entries)[0].localOffset, a.compressed.size()), a.compressed);
  EXPECT_EQ(*entryData(zip, (*entries)[1].localOffset, b.compressed.size()), b.compressed);

  // Three refusals with one message: a signature read one byte off, a 30-byte header with 10 bytes
  // left, and a sound header whose data would run past the end.
  EXPECT_EQ(entryData(zip, (*entries)[1].localOffset + 1, 1).error().message, kBadLocalHeader);
  EXPECT_EQ(entryData(zip, zip.size() - 10, 1).error().message, kBadLocalHeader);
  EXPECT_EQ(entryData(zip, (*entries)[1].localOffset, zip.size()).error().message, kBadLocalHeader);
}

}  // namespace
}  // namespace korvane
