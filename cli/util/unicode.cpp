/*
 * Maps case, classifies characters and trims white space for UTF-8 text. ASCII is mostly answered
 * by plain comparisons; other characters are looked up in the included tables. The text functions
 * decode one character at a time and check validity separately, so bytes that are not UTF-8 are
 * neither mapped nor trimmed as white space.
 */
#include "cli/util/unicode.h"

#include <algorithm>
#include <iterator>

#include "cli/util/utf8.h"

namespace korvane::unicode {

namespace {

struct CaseMapping {
  char32_t from;
  char32_t to;
};

// Both ends belong to the range.
struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "cli/util/unicode_tables.inc"

// Binary search, so the table must be sorted by `from`. A character without an entry maps to
// itself.
template <std::size_t N>
char32_t lookup(const CaseMapping (&table)[N], char32_t c) {
  auto it = std::lower_bound(std::begin(table), std::end(table), c,
                             [](const CaseMapping& m, char32_t v) { return m.from < v; });
  return it != std::end(table) && it->from == c ? it->to : c;
}

template <class Map>
std::string mapText(std::string_view text, Map map) {
  std::string out;
  // Only a first guess: a mapped character may take more or fewer bytes than the original.
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c;
    std::size_t n = utf8::decode(text, c);
    if (utf8::validLength(text) == 0) {
      out.push_back(text[0]);  // not UTF-8: kept as it is
    } else {
      utf8::append(out, map(c));
    }
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace

char32_t toUpper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  return lookup(kUpperCase, c);
}

char32_t toLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return lookup(kLowerCase, c);
}

bool isSpace(char32_t c) {
  // A linear scan, so the order of these ranges does not matter.
  return std::any_of(std::begin(kWhiteSpace), std::end(kWhiteSpace),
                     [c](const CodeRange& r) { return c >= r.first && c <= r.last; });
}

bool isPrint(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  // Finds the first range that starts after c; only the one before it can hold c. This needs the
  // ranges sorted and not overlapping, and there is none before when c precedes them all.
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), c,
                             [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(kPrintable) && c <= std::prev(it)->last;
}

std::string upper(std::string_view text) {
  return mapText(text, toUpper);
}
std::string lower(std::string_view text) {
  return mapText(text, toLower);
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view trimSpace(std::string_view text) {
  // Leading white space, character by character.
  while (!text.empty()) {
    char32_t c;
    std::size_t n = utf8::decode(text, c);
    if (utf8::validLength(text) == 0 || !isSpace(c)) break;
    text.remove_prefix(n);
  }
  // Trailing: step back to the start of the last character.
  while (!text.empty()) {
    // Steps back over at most three continuation bytes (10xxxxxx), as a UTF-8 character has at
    // most four bytes. For E3 80 80 it goes from the last 80 to E3.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::string_view last = text.substr(start);
    char32_t c;
    // The character must fill the whole tail: a space followed by a lone 0x80 has valid length 1
    // out of 2, so trimming stops.
    if (utf8::validLength(last) != last.size()) break;  // a stray byte is not white space
    utf8::decode(last, c);
    if (!isSpace(c)) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace korvane::unicode
