// Interrupts held while korvane cleans up: the first is noted, a second
// ends the process at once by its own signal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "cli/os/interrupt.h"

namespace korvane {
namespace {

// The child is forked, never run again from the start: qemu-user, which
// runs the arm64 tests, cannot start the test binary again by itself, and
// the child only raises signals.
constexpr const char* kDeathTestStyle = "fast";

TEST(InterruptGuardDeathTest, ASecondSignalEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
  EXPECT_EXIT(
      {
        InterruptGuard interrupts;
        std::raise(SIGINT);
        if (interrupts.pending() != SIGINT) std::_Exit(2);  // the first only noted
        std::raise(SIGTERM);
        std::_Exit(3);  // the clean-up would go on here
      },
      testing::KilledBySignal(SIGTERM), "");
}

TEST(InterruptGuardDeathTest, ThePendingSignalEndsTheProcessWhenRaised) {
  GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
  EXPECT_EXIT(
      {
        InterruptGuard interrupts;
        std::raise(SIGHUP);
        interrupts.raisePending();
      },
      testing::KilledBySignal(SIGHUP), "");
}

}  // namespace
}  // namespace korvane
