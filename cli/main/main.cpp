// korvane: a console client for a service that publishes mathematical works.
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cli/frontend/output.h"
#include "cli/frontend/run.h"
#include "cli/frontend/terminal.h"
#include "cli/main/allocator.h"

// Chosen when the executable is built: the build for the tests of servers
// that stall gives up after a few seconds of no movement instead.
#ifndef KORVANE_HTTP_TIMEOUT_MS
#define KORVANE_HTTP_TIMEOUT_MS 90000
#endif

namespace {

// How long an exchange with the service may go with no byte moving either
// way; a long exchange that keeps moving goes on.
constexpr std::chrono::milliseconds kExchangeTimeout{KORVANE_HTTP_TIMEOUT_MS};

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must not kill korvane; the write reports EPIPE
  // instead, and a closed pipe ends the output silently. A file-size limit
  // fails the write too, so that what was begun is removed.
  korvane::terminal::prepareProcess();
  korvane::keepLargeBuffersInHeap();
  // An allocation that fails anywhere on the way ends the run as any other
  // error does; the unwinding removes what a half-done command made.
  korvane::Status status;
  try {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    status = korvane::run(arguments, kExchangeTimeout);
  } catch (const std::bad_alloc&) {
    status = korvane::fail(std::string(korvane::kOutOfMemory));
  }
  if (status) return EXIT_SUCCESS;
  korvane::reportError(status.error());
  return EXIT_FAILURE;
}
