#include <windows.h>

#include "cli/os/local_time.h"

namespace korvane {

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01T00:00:00Z.
constexpr std::int64_t kUnixEpochSeconds = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;

std::int64_t ticksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

std::int32_t localOffsetAt(std::int64_t unixSeconds) {
  // SYSTEMTIME holds the years 1601 to 30827.
  constexpr std::int64_t kLast = 910670515199;  // 30827-12-31T23:59:59Z
  if (unixSeconds < -kUnixEpochSeconds || unixSeconds > kLast) return 0;
  std::uint64_t ticks = static_cast<std::uint64_t>(unixSeconds + kUnixEpochSeconds) * kTicksPerSecond;
  FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&utcFile, &utc)) return 0;
  // The zone's rules for the year of `utc`, as the system keeps them, not
  // only the ones in force today.
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
  TIME_ZONE_INFORMATION rules{};
  if (!GetTimeZoneInformationForYear(utc.wYear, &zone, &rules)) return 0;
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) return 0;
  FILETIME localFile{};
  if (!SystemTimeToFileTime(&local, &localFile)) return 0;
  return static_cast<std::int32_t>((ticksOf(localFile) - ticksOf(utcFile)) / kTicksPerSecond);
}

}  // namespace korvane
