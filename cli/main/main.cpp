// korvane: a console client for a service that publishes mathematical works.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cli/frontend/output.h"
#include "cli/main/allocator.h"
#include "cli/frontend/run.h"
#include "cli/frontend/terminal.h"

int main(int argc, char** argv) {
  // A reader that goes away must not kill korvane; the write reports EPIPE
  // instead, and a closed pipe ends the output silently.
  korvane::terminal::prepareProcess();
  korvane::keepLargeBuffersInHeap();
  // An allocation that fails anywhere on the way ends the run as any other
  // error does; the unwinding removes what a half-done command made.
  korvane::Status status;
  try {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    status = korvane::run(arguments);
  } catch (const std::bad_alloc&) {
    status = korvane::fail(std::string(korvane::kOutOfMemory));
  }
  if (status) return EXIT_SUCCESS;
  korvane::reportError(status.error());
  return EXIT_FAILURE;
}
