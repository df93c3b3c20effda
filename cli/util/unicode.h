// Unicode character properties korvane needs: the simple case mappings of
// single characters and the white-space test, from the Unicode Character
// Database.
#pragma once

#include <string>
#include <string_view>

namespace korvane::unicode {

char32_t toUpper(char32_t c);
char32_t toLower(char32_t c);
bool isSpace(char32_t c);
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t c);

// Maps every character of UTF-8 text; bytes that are not valid UTF-8 stay
// as they are.
std::string upper(std::string_view text);
std::string lower(std::string_view text);

// `text` without leading and trailing white space (Unicode's White_Space).
std::string_view trimSpace(std::string_view text);

// Only A to Z lowered: for protocol words (schemes, header names, hosts),
// which are ASCII by definition.
std::string asciiLower(std::string_view text);
constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace korvane::unicode
