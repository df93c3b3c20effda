// The local time zone, as the system's zone rules tell it.
#pragma once

#include <cstdint>

namespace korvane {

// The local zone's offset east of UTC at `unixSeconds`; 0 when the rules
// cannot tell.
std::int32_t localOffsetAt(std::int64_t unixSeconds);

}  // namespace korvane
