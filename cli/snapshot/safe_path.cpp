#include "cli/snapshot/safe_path.h"

#include <string>

#include "cli/util/quote.h"
#include "cli/util/unicode.h"
#include "cli/util/utf8.h"

namespace korvane {

namespace {

Status unsafe(std::string_view path) {
  return fail("Unsafe path: " + quote(path));
}
Status reserved(std::string_view path) {
  return fail("Reserved Windows path: " + quote(path));
}

bool badSegmentForm(std::string_view segment) {
  return segment.empty() || segment == "." || segment == ".." || segment.back() == '.' || segment.back() == ' ';
}

bool badCharacter(std::string_view segment) {
  while (!segment.empty()) {
    char32_t c;
    std::size_t n = utf8::decode(segment, c);  // a stray byte reads as U+FFFD and passes
    segment.remove_prefix(n);
    if (c < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return true;
  }
  return false;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, before the first full stop and in
// any case.
bool reservedDevice(std::string_view segment) {
  std::string base = unicode::upper(segment.substr(0, segment.find('.')));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// What Windows itself takes for a device: the base of the segment with
// spaces at its end dropped, in any case, and superscript digits counting
// for COM and LPT ports.
bool opensAsDevice(std::string_view segment) {
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper = unicode::upper(base);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (upper.size() < 4 || !(upper.starts_with("COM") || upper.starts_with("LPT"))) return false;
  std::string_view digit = std::string_view(upper).substr(3);
  // An ASCII digit, or superscript one, two or three.
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

}  // namespace

Status windowsDeviceFree(std::string_view path) {
  std::string_view rest = path;
  for (;;) {
    std::size_t slash = rest.find('/');
    if (opensAsDevice(rest.substr(0, slash))) return reserved(path);
    if (slash == std::string_view::npos) return {};
    rest.remove_prefix(slash + 1);
  }
}

Status safePath(std::string_view path) {
  if (path.empty() || path[0] == '/' || path.find_first_of("\\:") != std::string_view::npos) return unsafe(path);
  std::string_view rest = path;
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (badSegmentForm(segment) || badCharacter(segment)) return unsafe(path);
    if (reservedDevice(segment)) return reserved(path);
    if (slash == std::string_view::npos) return {};
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace korvane
