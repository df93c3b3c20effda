/*
 * Archives are built in memory with deflateEntry and ZipWriter, then either read back through
 * verifiedFiles against a matching record or inspected byte by byte. recordOf and archiveOf take
 * the same map, so record and archive agree unless a test changes one of them. The limit tests
 * drive ZipWriter directly, because they need to see the output after a refused add. The last test
 * turns to the verifier and spoils one thing at a time.
 */
#include "cli/snapshot/zip_writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "cli/os/sha256.h"
#include "cli/snapshot/combined_hash.h"
#include "cli/snapshot/verify.h"

namespace korvane {
namespace {

// A record that lists `files` exactly, with the right combined hash.
Work recordOf(const std::map<std::string, std::string>& files) {
  Work work;
  work.Version = 1;
  // Paths and digests are added in the map's sorted order.
  CombinedHash combined;
  for (const auto& [path, data] : files) {
    Digest d = *sha256(data);
    work.Files.push_back({path, static_cast<std::int64_t>(data.size()), hexDigest(d)});
    combined.add(path, d);
  }
  work.SHA = *combined.hex();
  return work;
}

std::string archiveOf(const std::map<std::string, std::string>& files) {
  std::string out;
  ZipWriter writer(out);
  for (const auto& [path, data] : files) EXPECT_TRUE(writer.add(deflateEntry(path, data)));
  EXPECT_TRUE(writer.finish());
  return out;
}

TEST(ZipWriter, ArchivesReadBackThroughTheVerifier) {
  // Three shapes of content: a long run that compresses well, a name and text outside ASCII, and a
  // file of no bytes.
  std::map<std::string, std::string> files{
      {"main.tex", std::string(100000, 'x') + "\\end{document}\n"},
      {"chapters/th\xC3\xA9or\xC3\xA8me.tex", "th\xC3\xA9or\xC3\xA8me\n"},
      {"empty.tex", ""},
  };
  std::string archive = archiveOf(files);
  auto verified = verifiedFiles(archive, recordOf(files));
  ASSERT_TRUE(verified) << verified.error().message;
  std::map<std::string, std::string> read(verified->files.begin(), verified->files.end());
  EXPECT_EQ(read, files);

  // No entries: still an archive, whose combined hash is that of nothing.
  auto empty = verifiedFiles(archiveOf({}), recordOf({}));
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->files.empty());
  EXPECT_EQ(recordOf({}).SHA, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ZipWriter, FixedHeaderFields) {
  // The tilde is 126, just above needsUtf8Flag's limit of 125, so this short name sets 0x0800
  // beside 0x0008.
  std::string archive = archiveOf({{"a~", "x"}});
  // Fields are stored low byte first: the bytes 08 00 at offset 8 read as 8.
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(archive[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(archive[at + 1])) << 8;
  };
  EXPECT_EQ(archive.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(u16(4), 20u);                     // version needed
  EXPECT_EQ(u16(6), 0x0808u);                 // data descriptor, and UTF-8 for the tilde
  EXPECT_EQ(u16(8), 8u);                      // Deflate
  EXPECT_EQ(u16(10) | u16(12), 0u);           // no time or date
  EXPECT_EQ(u16(28), 0u);                     // no extra field
  // Byte 7 is the high half of the flags, where the UTF-8 bit would show as 8.
  EXPECT_EQ(archiveOf({{"ab", "x"}})[7], 0);  // plain ASCII: descriptor flag only
}

TEST(ZipWriter, OffsetsCountFromTheArchiveStart) {
  // These 13 bytes are there before the writer is made, so its base is 13 and the first entry's
  // recorded offset is 0.
  std::string out = "form preamble";
  ZipWriter writer(out);
  ASSERT_TRUE(writer.add(deflateEntry("a.tex", "a")));
  ASSERT_TRUE(writer.finish());
  std::map<std::string, std::string> files{{"a.tex", "a"}};
  // The verifier sees the archive alone; offsets counted from the start of the string would be 13
  // too high for it.
  auto verified = verifiedFiles(std::string_view(out).substr(13), recordOf(files));
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(out.substr(0, 13), "form preamble");
}

// A length is stored in 16 bits: a name of 65,535 bytes is written and
// read back whole; one byte more is refused and leaves nothing behind, where
// its length would have wrapped to 0 and the archive been corrupt.
TEST(ZipWriter, NameLengthWithinItsField) {
  // 65,531 letters and the four of ".tex" make exactly 65,535 bytes.
  const std::string longest = std::string(kMaxZipNameBytes - 4, 'a') + ".tex";
  std::map<std::string, std::string> files{{longest, "x"}};
  auto verified = verifiedFiles(archiveOf(files), recordOf(files));
  ASSERT_TRUE(verified) << verified.error().message;
  ASSERT_EQ(verified->files.size(), 1u);
  EXPECT_EQ(verified->files.begin()->first, longest);

  std::string out = "form";
  ZipWriter writer(out);
  const std::string tooLong = "b" + longest;
  auto added = writer.add(deflateEntry(tooLong, "x"));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "ZIP entry name too long (at most 65535 bytes): \"" + tooLong + "\"");
  // The name is checked before the local header is begun, so the bytes already in the string are
  // untouched.
  EXPECT_EQ(out, "form");
}

// The central directory counts entries in 16 bits, all ones meaning ZIP64:
// the entry that would need it is refused.
TEST(ZipWriter, EntryCountWithinItsField) {
  std::string out;
  ZipWriter writer(out);
  // Compressed once and added over and over: the writer counts entries but does not compare their
  // names, so repeats serve to fill the archive.
  const ZipEntry entry = deflateEntry("a", "");
  for (int i = 0; i < 65534; ++i) ASSERT_TRUE(writer.add(entry));
  const std::size_t before = out.size();
  auto added = writer.add(entry);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "ZIP archive holds too many entries (at most 65534)");
  EXPECT_EQ(out.size(), before);
  // A refused entry does not spoil the writer: the archive can still be finished with those
  // already accepted.
  ASSERT_TRUE(writer.finish());
  // The end record is 22 bytes long and its total entry count starts at byte 10, which is 12 from
  // the end; 65534 is stored as FE FF.
  auto count = static_cast<unsigned char>(out[out.size() - 12]) | static_cast<unsigned char>(out[out.size() - 11]) << 8;
  EXPECT_EQ(count, 65534);
}

TEST(Verify, RefusesWhatDoesNotMatchItsRecord) {
  std::map<std::string, std::string> files{{"a.tex", "a"}, {"b.tex", "b"}};
  std::string archive = archiveOf(files);
  struct Case {
    const char* name;
    std::function<void(Work&)> change;
    const char* message;
  };
  // Each change breaks one rule and leaves the earlier checks satisfied. The duplicate case, for
  // one, overwrites an entry instead of adding one, so the count still matches. Digests and paths
  // are compared with their letter case, and a mismatch names the archive's path, a.tex, even when
  // the record says A.tex.
  const Case cases[] = {
      {"count", [](Work& w) { w.Files.pop_back(); }, "Snapshot inventory mismatch"},
      {"duplicate", [](Work& w) { w.Files[1] = w.Files[0]; }, "Duplicate inventory entry"},
      {"bytes", [](Work& w) { w.Files[1].Bytes = 2; }, "Hash/inventory mismatch: b.tex"},
      {"upper-case digest",
       [](Work& w) {
         for (char& c : w.Files[0].SHA) c = static_cast<char>(std::toupper(c));
       },
       "Hash/inventory mismatch: a.tex"},
      {"path case", [](Work& w) { w.Files[0].Path = "A.tex"; }, "Hash/inventory mismatch: a.tex"},
      {"combined",
       [](Work& w) {
         for (char& c : w.SHA) c = static_cast<char>(std::toupper(c));
       },
       "Combined snapshot hash mismatch"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so that one change does not carry into the next.
    Work work = recordOf(files);
    c.change(work);
    auto verified = verifiedFiles(archive, work);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().message, c.message) << c.name;
  }
  // Names that differ only in case are refused. The record here is empty, yet the error is about
  // the path, so paths are judged before the inventory count.
  auto duplicate = verifiedFiles(archiveOf({{"Main.tex", "a"}, {"main.tex", "b"}}), recordOf({}));
  EXPECT_EQ(duplicate.error().message, "Unsafe, duplicate or ambiguous ZIP path");
  auto notZip = verifiedFiles("not a zip", recordOf({}));
  ASSERT_FALSE(notZip);
  EXPECT_TRUE(notZip.error().message.starts_with("zip: ")) << notZip.error().message;
}

}  // namespace
}  // namespace korvane
