#include <windows.h>

#include <atomic>

#include "cli/os/interrupt.h"

namespace korvane {

namespace {

// What ends a console program by default: Ctrl-C, Ctrl-Break, the console
// window closing, the user logging off, the system shutting down. 0 is
// none; otherwise the console's event number plus one.
std::atomic<int> pendingEvent{0};
// Set once the main thread has cleaned up after a close, log-off or
// shutdown: the system ends the process as soon as the handler returns.
HANDLE cleanedUp = nullptr;
// Longer than this the system does not wait for a closing console.
constexpr DWORD kCloseGraceMs = 4000;

BOOL WINAPI noteEvent(DWORD event) {
  int noted = 0;
  // The second: not handled, so the next handler, the system's, ends the
  // process at once, wherever the clean-up is.
  if (!pendingEvent.compare_exchange_strong(noted, static_cast<int>(event) + 1)) return FALSE;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (cleanedUp != nullptr) WaitForSingleObject(cleanedUp, kCloseGraceMs);
  }
  return TRUE;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  pendingEvent.store(0);
  if (cleanedUp == nullptr) cleanedUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(noteEvent, TRUE);
}

InterruptGuard::~InterruptGuard() {
  SetConsoleCtrlHandler(noteEvent, FALSE);
}

int InterruptGuard::pending() const {
  return pendingEvent.load();
}

void InterruptGuard::raisePending() {
  if (cleanedUp != nullptr) SetEvent(cleanedUp);
  // The exit status of a console program that Ctrl-C ended.
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace korvane
