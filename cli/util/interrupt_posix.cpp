/*
 * Holds three signals by noting the latest one, for the owner of the guard to raise later.
 */
#include <signal.h>
#include <unistd.h>

#include "cli/util/interrupt.h"

namespace korvane {

namespace {

volatile sig_atomic_t pendingSignal = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Shared by all guards, so only one may be alive at a time.
struct sigaction previous[3];

extern "C" void noteSignal(int sig) { pendingSignal = sig; }

}  // namespace

InterruptGuard::InterruptGuard() {
  // Cleared before the handlers go in, so a signal arriving during installation is kept.
  pendingSignal = 0;
  struct sigaction action{};
  action.sa_handler = noteSignal;
  action.sa_flags = SA_RESTART;  // a write in progress goes on
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &previous[i]);
}

InterruptGuard::~InterruptGuard() {
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
}

int InterruptGuard::pending() const { return pendingSignal; }

// Call only when pending() is not zero. Raising under the default action lets the parent process
// see a death by that signal.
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
