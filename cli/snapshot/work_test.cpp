/*
 * Builds small JSON records as text and runs them through decodeWork. One test counts the files
 * kept around the inventory cap, the other puts a bad entry last and expects its error. Neither
 * record carries a work_id or an outer sha256, so both also rely on missing members being
 * accepted.
 */
#include "cli/snapshot/work.h"

#include <gtest/gtest.h>

#include "cli/snapshot/verify.h"

namespace korvane {
namespace {

// `count` copies of `element` as the record's files, then `last` if given.
std::string record(std::size_t count, std::string_view element, std::string_view last = {}) {
  std::string text = R"({"version":2,"files":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += element;
  }
  // The comma goes in only after earlier elements, so record(0, "{}", "0") yields files [0], still
  // valid JSON.
  if (!last.empty()) text += std::string(count > 0 ? "," : "") + std::string(last);
  return text + "]}";
}

TEST(Work, KeepsFilesUpToOnePastWhatABundleHolds) {
  struct Case {
    std::size_t count;
    std::size_t kept;
  };
  for (auto [count, kept] : {Case{0, 0}, Case{3, 3}, Case{kMaxBundleEntries + 1, kMaxBundleEntries + 1},
                             Case{5000, kMaxBundleEntries + 1}}) {
    auto work = decodeWork(record(count, R"({"path":"a.tex","bytes":1})"));
    ASSERT_TRUE(work) << count;
    EXPECT_EQ(work->Version, 2);
    EXPECT_EQ(work->Files.size(), kept) << count;
    for (const File& f : work->Files) EXPECT_EQ(std::tie(f.Path, f.Bytes), std::make_tuple("a.tex", 1)) << count;
  }
}

TEST(Work, EveryFileIsCheckedEvenPastThoseKept) {
  struct Case {
    std::string_view last;
    std::string_view error;
  };
  for (auto [last, error] : {
           Case{"0", "JSON value is a number, not an object"},
           Case{"[]", "JSON value is an array, not an object"},
           Case{R"({"bytes":"1"})", "JSON member \"bytes\" is a string, not an integer"},
           Case{R"({"sha256":1})", "JSON member \"sha256\" is a number, not a string"},
       }) {
    // With none before it the bad entry is decoded into a kept slot; after 1000 it lands in
    // decodeFile's throwaway File, and the message must be the same.
    for (std::size_t before : {std::size_t{0}, std::size_t{1000}}) {
      auto work = decodeWork(record(before, "{}", last));
      ASSERT_FALSE(work) << last << " after " << before;
      EXPECT_EQ(work.error().message, error);
    }
  }
}

}  // namespace
}  // namespace korvane
