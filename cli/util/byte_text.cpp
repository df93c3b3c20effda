#include "cli/util/byte_text.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace korvane {

std::string byteText(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  double value = bytes;
  // Compares the rounded value: 1048540 bytes is 1023.96 KiB, which would print as "1024.0 KiB",
  // so it moves on to "1.0 MiB".
  while (unit + 1 < std::size(kUnits) && std::round(value * 10) / 10 >= 1024) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    // Rounded down, so 1023.9 stays "1023 B".
    std::snprintf(text, sizeof text, "%.0f B", std::floor(value));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

}  // namespace korvane
