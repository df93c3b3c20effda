// SHA-256 against the standard's own examples, whole and piece by piece,
// on each platform's library.
#include "cli/os/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace korvane {
namespace {

// `data` owns its bytes because the longest input is built at run time; `hex` only views a
// literal.
struct Example {
  std::string data;
  std::string_view hex;
};

TEST(Sha256, GivesTheKnownDigestsWholeAndInPieces) {
  const Example examples[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Example& e : examples) {
    Result<Digest> whole = sha256(e.data);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(hexDigest(*whole), e.hex);
    Sha256 pieces;
    // Seven does not divide SHA-256's 64-byte block, so in the long input pieces straddle block
    // ends: the tenth covers bytes 63 to 69. The million letters end in a piece of one byte, "abc"
    // is a single short piece, and the empty input adds nothing, so finish() must digest no data.
    for (std::size_t at = 0; at < e.data.size(); at += 7) pieces.add(std::string_view(e.data).substr(at, 7));
    Result<Digest> added = pieces.finish();
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(hexDigest(*added), e.hex);
  }
}

}  // namespace
}  // namespace korvane
