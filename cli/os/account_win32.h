// The process's account as Windows tells it, for the Windows halves that
// judge or set who may use a file (owner_win32.cpp, file_win32.cpp).
#pragma once

#include <windows.h>

#include <memory>

namespace korvane {

// Frees what the system allocated with LocalAlloc.
struct LocalDeleter {
  void operator()(void* block) const { LocalFree(block); }
};
using LocalBlock = std::unique_ptr<void, LocalDeleter>;

// One piece of a process token: the user (TOKEN_USER), or the owner it
// gives to what it creates (TOKEN_OWNER; Administrators for an elevated
// administrator). Null when the system cannot tell.
inline LocalBlock tokenPart(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return nullptr;
  LocalBlock part(LocalAlloc(LMEM_FIXED, size));
  if (!part || !GetTokenInformation(token, what, part.get(), size, &size)) return nullptr;
  return part;
}

}  // namespace korvane
