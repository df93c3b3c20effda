#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "cli/os/file_posix.h"
#include "cli/os/interrupt_notice.h"
#include "cli/os/signals_posix.h"

namespace korvane {

namespace {

constexpr int kCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
// What each ending signal did before korvane's handler, and whether the
// handler is in place for it.
struct sigaction before[kCount];
bool handled[kCount] = {};

extern "C" void writeNoticeAndEnd(int sig) {
  // Only async-signal-safe calls; the atomic's load is lock-free.
  int saved = errno;
  if (const std::string* text = armedNoticeText.load(); text != nullptr) (void)writeAll(STDERR_FILENO, *text);
  // What was there before (the default) ends the process: the signal raised
  // here waits, blocked, until this handler returns.
  for (int i = 0; i < kCount; ++i) {
    if (kEndingSignals[i] == sig) ::sigaction(sig, &before[i], nullptr);
  }
  ::raise(sig);
  errno = saved;
}

}  // namespace

void sayNoticesOnInterrupt() {
  static_assert(std::atomic<const std::string*>::is_always_lock_free);
  for (int i = 0; i < kCount; ++i) {
    if (handled[i] || ::sigaction(kEndingSignals[i], nullptr, &before[i]) != 0) continue;
    // A shell that started korvane in the background may have it ignore
    // SIGINT: that stays so.
    if (before[i].sa_handler == SIG_IGN) continue;
    struct sigaction action{};
    action.sa_handler = writeNoticeAndEnd;
    action.sa_flags = SA_RESTART;  // a read or write in progress goes on
    sigemptyset(&action.sa_mask);
    handled[i] = ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
}

}  // namespace korvane
