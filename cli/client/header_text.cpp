/*
 * Judges and trims header text byte by byte, without copying or changing it; the trimmed view
 * points into the caller's text.
 */
#include "cli/client/header_text.h"

#include <algorithm>

namespace korvane {

namespace {

bool isSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}
bool isLineBreak(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

std::string_view trimHeaderSpace(std::string_view text, LineBreaks lineBreaks) {
  const bool frontBreaks = lineBreaks == LineBreaks::atBothEnds;
  while (!text.empty() && (isSpaceOrTab(text.front()) || (frontBreaks && isLineBreak(text.front())))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (isSpaceOrTab(text.back()) || isLineBreak(text.back()))) text.remove_suffix(1);
  return text;
}

bool isHttpToken(std::string_view text) {
  // The test for empty is needed because all_of is true for no characters at all.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool isHeaderValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // below 0x20; unsigned, the bytes of UTF-8 text pass.
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

}  // namespace korvane
