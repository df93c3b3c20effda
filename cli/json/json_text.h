// Pieces of the JSON rules that the reader and the writers share: which
// string bytes need a closer look, decoding a checked string literal, and
// the value of a checked number literal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::json::detail {

// Byte classes for the string scanner: 0 plain, 1 needs a closer look.
inline constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  table['<'] = 1;
  table['>'] = 1;
  table['&'] = 1;
  return table;
}();

// Decodes the raw text of a checked string literal (escapes already known to
// be well formed). Lone surrogates and invalid UTF-8 become U+FFFD.
// Stops once `out` holds `limit` bytes or more, at the end of a character,
// and returns where it stopped.
const char* decodeInto(std::string& out, std::string_view raw, std::size_t limit = std::string::npos);

// The double nearest to a checked literal; an overflow is infinite, an
// underflow a signed zero.
double numberValue(std::string_view text);

// How much text the writers gather before handing it on.
inline constexpr std::size_t kChunk = 64 * 1024;

}  // namespace korvane::json::detail
