#include <dlfcn.h>

#include <optional>
#include <string>

#include "cli/os/shared_library.h"

namespace korvane {

Result<SharedLibrary> openLibrary(std::span<const char* const> names) {
  std::optional<std::string> firstReason;
  for (const char* name : names) {
    // Every symbol is resolved at once, so that a broken library fails
    // here and not in the middle of an exchange; its symbols stay its own.
    if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return SharedLibrary{handle, name};
    const char* why = ::dlerror();
    if (!firstReason) firstReason = why != nullptr ? why : name;
  }
  return fail(firstReason.value_or(std::string()));
}

void* findSymbol(const SharedLibrary& library, const char* symbol) {
  return ::dlsym(library.handle, symbol);
}

}  // namespace korvane
