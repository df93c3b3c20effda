#include <windows.h>

#include <optional>
#include <string>

#include "cli/util/file.h"
#include "cli/util/library.h"
#include "cli/util/text_win32.h"

namespace korvane {

Result<SharedLibrary> openLibrary(std::span<const char* const> names) {
  std::optional<std::string> firstReason;
  for (const char* name : names) {
    // Only from korvane's own folder and the system's, never from the
    // current directory, where anyone's DLL may lie.
    std::wstring wide = widen(name);
    if (HMODULE handle = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
      return SharedLibrary{reinterpret_cast<void*>(handle), name};
    }
    DWORD why = GetLastError();
    if (!firstReason) firstReason = why != 0 ? std::string(name) + ": " + osReason(static_cast<int>(why)) : name;
  }
  return fail(firstReason.value_or(std::string()));
}

void* findSymbol(const SharedLibrary& library, const char* symbol) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library.handle), symbol));
}

}  // namespace korvane
