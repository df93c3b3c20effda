// UTF-8 decoding and encoding, with the one rule korvane applies to bad
// bytes: a byte that does not begin a valid sequence stands alone and reads
// as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace korvane::utf8 {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence that starts `s` (1 to 4), or 0
// when `s` is empty or does not start with one (overlong forms, surrogates
// and code points past U+10FFFF are not valid).
std::size_t validLength(std::string_view s);

// Decodes the character at the start of `s` into `cp`; yields its length,
// or 1 with U+FFFD for an invalid byte. `s` must not be empty.
std::size_t decode(std::string_view s, char32_t& cp);

void append(std::string& out, char32_t cp);

}  // namespace korvane::utf8
