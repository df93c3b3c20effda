// The time-out of one HTTP exchange, chosen when the executable is built.
#include "cli/client/http.h"

#ifndef KORVANE_HTTP_TIMEOUT_MS
#define KORVANE_HTTP_TIMEOUT_MS 90000
#endif

namespace korvane {

extern const long kExchangeTimeoutMs = KORVANE_HTTP_TIMEOUT_MS;

}  // namespace korvane
