/*
 * Exercises the system's real loader, so libcurl.so.4 must be installed where these tests run.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "cli/os/shared_library.h"

namespace korvane {
namespace {

TEST(SharedLibrary, TheFirstThatLoads) {
  const std::array<const char*, 3> names = {"korvane-missing-1.so", "libcurl.so.4", "korvane-missing-2.so"};
  auto library = openLibrary(names);
  ASSERT_TRUE(library) << library.error().message;
  // The name shows which candidate won: the failed first one did not end the search.
  EXPECT_STREQ(library->name, "libcurl.so.4");
  EXPECT_NE(findSymbol(*library, "curl_easy_init"), nullptr);
  EXPECT_EQ(findSymbol(*library, "korvane_missing_symbol"), nullptr);
}

TEST(SharedLibrary, NoneLoadsAndTheFirstReasonIsGiven) {
  const std::array<const char*, 2> names = {"korvane-missing-1.so", "korvane-missing-2.so"};
  auto library = openLibrary(names);
  ASSERT_FALSE(library);
  // The loader's message starts with the file it could not open, so this prefix proves that the
  // second failure did not replace the first.
  EXPECT_TRUE(library.error().message.starts_with("korvane-missing-1.so: ")) << library.error().message;
}

}  // namespace
}  // namespace korvane
