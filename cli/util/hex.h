// Bytes as hexadecimal digits: digests, form boundaries, escapes.
#pragma once

#include <cstddef>
#include <string>

namespace korvane {

enum class HexCase { lower, upper };

// Appends the two digits of `byte`.
inline void appendHex(std::string& out, unsigned char byte, HexCase letters = HexCase::lower) {
  const char* digits = letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 15]);
}

// `size` bytes at `bytes` as small-letter digits.
inline std::string hexText(const unsigned char* bytes, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) appendHex(out, bytes[i]);
  return out;
}

}  // namespace korvane
