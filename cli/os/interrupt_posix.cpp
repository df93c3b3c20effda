#include <signal.h>
#include <unistd.h>

#include "cli/os/interrupt.h"
#include "cli/os/signals_posix.h"

namespace korvane {

namespace {

volatile sig_atomic_t pendingSignal = 0;
EndingSignalHandlers handlers;

extern "C" void noteSignal(int sig) {
  pendingSignal = sig;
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
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace korvane
