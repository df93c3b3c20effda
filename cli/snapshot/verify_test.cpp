#include "cli/snapshot/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/snapshot/zip_writer.h"

namespace korvane {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string zipOf(const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  std::string out;
  ZipWriter writer(out);
  for (const auto& [name, size] : entries) EXPECT_TRUE(writer.add(deflateEntry(name, std::string(size, 'x'))));
  EXPECT_TRUE(writer.finish());
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> smallEntries(std::size_t count) {
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  for (std::size_t i = 0; i < count; ++i) {
    // Appended, not "f" + ...: g++ 12 at -O3 warns falsely on that form.
    std::string name = "f";
    name += std::to_string(i);
    entries.emplace_back(std::move(name), 1);
  }
  return entries;
}

// A ZIP package is held to the limits of a folder's package, each one
// inclusive, and a figure past one is told whole.
TEST(ZipPackageFiles, LimitsAreInclusiveAndToldWhole) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    const char* error;  // none when the package passes
  };
  const Case cases[] = {
      {"200 entries", smallEntries(200), nullptr},
      {"201 entries", smallEntries(201), "Package has 201 files (at most 200)"},
      {"an entry of 12 MiB", {{"a/big.bin", 12 * kMiB}}, nullptr},
      {"an entry past 12 MiB", {{"a/big.bin", 12 * kMiB + 1}}, "a/big.bin is 12582913 bytes (at most 12 MiB)"},
      {"32 MiB in all", {{"a", 12 * kMiB}, {"b", 12 * kMiB}, {"c", 8 * kMiB}}, nullptr},
      {"past 32 MiB in all",
       {{"a", 12 * kMiB}, {"b", 12 * kMiB}, {"c", 8 * kMiB + 1}, {"d", 5}},
       "Package files total 33554438 bytes (at most 32 MiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto files = zipPackageFiles(zipOf(c.entries));
    if (c.error == nullptr) {
      ASSERT_TRUE(files) << files.error().message;
      ASSERT_EQ(files->files.size(), c.entries.size());
      EXPECT_EQ(files->files.back().path, c.entries.back().first);
      EXPECT_EQ(files->files.back().bytes, c.entries.back().second);
      EXPECT_EQ(files->files.back().sha256, *sha256(std::string(c.entries.back().second, 'x')));
    } else {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().message, c.error);
    }
  }
}

// A package's folder entries, as zip -r writes them, add no file and count
// toward no limit, but their names still pass the path rule, a slash at
// the end aside; a snapshot's are refused, as they always were.
TEST(ZipPackageFiles, FolderEntriesAddNoFile) {
  std::vector<std::pair<std::string, std::uint64_t>> entries{{"ch/", 0}};
  for (auto& [name, size] : smallEntries(200)) entries.emplace_back("ch/" + name, size);
  auto package = zipPackageFiles(zipOf(entries));
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->files.size(), 200U);
  EXPECT_EQ(package->folders, std::vector<std::string>{"ch/"});

  const std::pair<const char*, const char*> refused[] = {
      {"../", "Unsafe path: \"../\""},
      {"a//", "Unsafe path: \"a//\""},
      {"con/", "Reserved Windows path: \"con/\""},
      {"/", "Unsafe path: \"/\""},
  };
  for (const auto& [name, message] : refused) {
    SCOPED_TRACE(name);
    auto files = zipPackageFiles(zipOf({{"main.tex", 1}, {name, 0}}));
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message, message);
  }
  auto snapshot = verifiedFiles(zipOf({{"ch/", 0}}), Work{});
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message, "Unsafe path: \"ch/\"");
}

}  // namespace
}  // namespace korvane
