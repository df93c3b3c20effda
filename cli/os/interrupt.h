// Holding interrupts while korvane writes files that must not be left half
// written: SIGINT, SIGTERM and SIGHUP are noted instead of ending the
// process, so that the writer can clean up first. A second one ends the
// process at once, as it would have ended: whoever sends it will not wait
// for the clean-up.
#pragma once

namespace korvane {

class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();  // restores the previous handlers
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // The signal that arrived since the guard was made, or 0.
  int pending() const;
  // Ends the process by the pending signal, as it would have ended.
  [[noreturn]] void raisePending();
};

}  // namespace korvane
