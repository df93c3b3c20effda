/*
 * Builds the literal in one pass: each round takes one character off the front of the text and
 * writes it as a short escape, as its own bytes or as a hex escape.
 */
#include "cli/util/quote.h"

#include <cstdio>

#include "cli/util/unicode.h"
#include "cli/util/utf8.h"

namespace korvane {

std::string quote(std::string_view text) {
  std::string out = "\"";
  // The longest escape is \U with eight digits: ten characters and the terminator.
  char buf[16];
  while (!text.empty()) {
    char32_t c;
    std::size_t n = utf8::decode(text, c);
    bool valid = utf8::validLength(text) != 0;
    std::string_view bytes = text.substr(0, n);
    text.remove_prefix(n);
    if (!valid) {
      // Without the cast, a byte such as 0xFF would print as \xffffffff where char is signed.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(bytes[0]));
      out += buf;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (unicode::isPrint(c)) {
      out += bytes;
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  out += '"';
  return out;
}

}  // namespace korvane
