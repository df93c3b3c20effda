/*
 * Takes the offset from localtime_r's breakdown of the given moment, so daylight saving then in
 * force counts.
 */
#include <time.h>

#include "cli/os/local_time.h"

namespace korvane {

std::int32_t localOffsetAt(std::int64_t unixSeconds) {
  time_t when = static_cast<time_t>(unixSeconds);
  struct tm local{};
  if (localtime_r(&when, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace korvane
