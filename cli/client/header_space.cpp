/*
 * Trims header text by narrowing a view from both ends; nothing is copied, so the result lives
 * only as long as the caller's text.
 */
#include "cli/client/header_space.h"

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
  // With atTheBack a leading CR stops this loop, so "\r\n a=b" stays whole.
  while (!text.empty() && (isSpaceOrTab(text.front()) || (frontBreaks && isLineBreak(text.front())))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (isSpaceOrTab(text.back()) || isLineBreak(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace korvane
