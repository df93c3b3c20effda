// The signals after which korvane cleans up before it ends (SIGINT, SIGTERM,
// SIGHUP), for the POSIX halves of the interrupt and terminal layers: one
// place that puts a handler in and the previous ones back.
#pragma once

#include <signal.h>

namespace korvane {

inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

class EndingSignalHandlers {
 public:
  // Puts `handler` in place for every ending signal, with `flags`, keeping
  // the handlers that were there.
  void install(void (*handler)(int), int flags) {
    struct sigaction action{};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kCount; ++i) ::sigaction(kEndingSignals[i], &action, &previous_[i]);
  }
  // Puts the kept handlers back.
  void restore() {
    for (int i = 0; i < kCount; ++i) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
  }

 private:
  static constexpr int kCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
  struct sigaction previous_[kCount];
};

}  // namespace korvane
