// Amounts of bytes as a person reads them, in the progress line and in
// messages about a transfer.
#pragma once

#include <string>

namespace korvane {

// "512 B", "1.5 KiB", "12.0 MiB": bytes to one decimal in the largest unit
// that keeps the number below 1024 as it is written.
std::string byteText(double bytes);

}  // namespace korvane
