// Shared libraries loaded while korvane runs, for what only some commands
// need: a command that never reaches the network does not pay for loading
// the HTTP library and the many libraries it brings.
#pragma once

#include <span>

#include "cli/util/error.h"

namespace korvane {

// A loaded library. It is never unloaded, so what it yields stays valid
// until the process ends.
struct SharedLibrary {
  void* handle = nullptr;
  const char* name = nullptr;  // the name it was loaded by
};

// The first of `names` that the system loads. When none loads, the error
// is the system's reason for the first, or that name when the system gives
// no reason.
Result<SharedLibrary> openLibrary(std::span<const char* const> names);

// The address of `symbol` in `library`, or nullptr when it has none.
void* findSymbol(const SharedLibrary& library, const char* symbol);

}  // namespace korvane
