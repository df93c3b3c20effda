#include <windows.h>

#include <atomic>
#include <utility>

#include "cli/os/interrupt_notice.h"

namespace korvane {

namespace {

BOOL WINAPI writeNotice(DWORD /*event*/) {
  if (const std::string* text = armedNoticeText.load(); text != nullptr) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text->data(), static_cast<DWORD>(text->size()), &written, nullptr);
  }
  // Not handled: the handler registered before this one, in the end the
  // system's, ends the process.
  return FALSE;
}

}  // namespace

void sayNoticesOnInterrupt() {
  // The console calls the handler registered last first: this one, made at
  // the start of the run, comes after the progress line's eraser. A
  // handler that takes the event for itself (a clean-up that holds
  // interrupts) keeps it from this one.
  static const bool registered = SetConsoleCtrlHandler(writeNotice, TRUE) != 0;
  (void)registered;
}

}  // namespace korvane
