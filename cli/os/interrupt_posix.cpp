#include <signal.h>
#include <unistd.h>

#include "cli/os/interrupt.h"
#include "cli/os/signals_posix.h"

namespace korvane {

namespace {

volatile sig_atomic_t pendingSignal = 0;
EndingSignalHandlers handlers;

// The signal's default action put back, and the signal raised: it ends the
// process as soon as it is not blocked. Only async-signal-safe calls.
void endBy(int sig) {
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
}

extern "C" void noteSignal(int sig) {
  if (pendingSignal == 0) {
    pendingSignal = sig;
    return;
  }
  // The second: blocked while its handler runs, the signal raised ends the
  // process as the handler returns, wherever the clean-up is.
  endBy(sig);
}

}  // namespace

InterruptGuard::InterruptGuard() {
  pendingSignal = 0;
  handlers.install(noteSignal, SA_RESTART);  // a write in progress goes on
}

InterruptGuard::~InterruptGuard() {
  handlers.restore();
}

int InterruptGuard::pending() const {
  return pendingSignal;
}

void InterruptGuard::raisePending() {
  int sig = pendingSignal;
  endBy(sig);
  ::_exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace korvane
