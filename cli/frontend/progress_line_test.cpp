#include "cli/frontend/progress_line.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using std::chrono::milliseconds;
constexpr std::uint64_t kMiB = 1024 * 1024;

struct TextCase {
  Stage stage;
  std::uint64_t done;
  std::uint64_t total;
  milliseconds elapsed;
  std::size_t columns;
  std::string text;
};

TEST(ProgressText, Cases) {
  const TextCase cases[] = {
      // Rate and time left: 3 MiB in 2 s leaves 9 MiB at 1.5 MiB/s.
      {Stage::sending, 3 * kMiB, 12 * kMiB, milliseconds(2000), 80,
       "sending 3.0 MiB of 12.0 MiB (25%), 1.5 MiB/s, 6s left"},
      // Units: whole bytes, then one decimal; 1023.96 KiB is written as MiB.
      {Stage::receiving, 1023, 0, milliseconds(100), 80, "receiving 1023 B"},
      {Stage::receiving, 1024, 0, milliseconds(100), 80, "receiving 1.0 KiB"},
      {Stage::receiving, 1536, 0, milliseconds(100), 80, "receiving 1.5 KiB"},
      {Stage::receiving, kMiB - 40, 0, milliseconds(100), 80, "receiving 1.0 MiB"},
      {Stage::verifying, 5 * kMiB * 1024 / 2, 0, milliseconds(100), 80, "verifying 2.5 GiB"},
      // An unknown total: the rate, but no share and no time left.
      {Stage::receiving, 512 * 1024, 0, milliseconds(1000), 80, "receiving 512.0 KiB, 512.0 KiB/s"},
      // Before a quarter of a second the rate is not told.
      {Stage::packing, 1000, 4000, milliseconds(249), 80, "packing 1000 B of 3.9 KiB (25%)"},
      // Time left rounds up, and reads in minutes and hours.
      {Stage::writing, 1, 100, milliseconds(1000), 80, "writing 1 B of 100 B (1%), 1 B/s, 1m39s left"},
      {Stage::writing, 1, 7202, milliseconds(1000), 80, "writing 1 B of 7.0 KiB (0%), 1 B/s, 2h00m left"},
      {Stage::writing, 3, 10, milliseconds(2000), 80, "writing 3 B of 10 B (30%), 1 B/s, 5s left"},
      // Done: no time left. Nothing done yet: a rate of nothing, no time.
      {Stage::sending, kMiB, kMiB, milliseconds(500), 80, "sending 1.0 MiB of 1.0 MiB (100%), 2.0 MiB/s"},
      {Stage::sending, 0, kMiB, milliseconds(500), 80, "sending 0 B of 1.0 MiB (0%), 0 B/s"},
      // Always shorter than the terminal is wide.
      {Stage::sending, 3 * kMiB, 12 * kMiB, milliseconds(2000), 20, "sending 3.0 MiB of "},
      {Stage::receiving, 1023, 0, milliseconds(100), 16, "receiving 1023 "},
      {Stage::receiving, 1023, 0, milliseconds(100), 17, "receiving 1023 B"},
      {Stage::receiving, 1023, 0, milliseconds(100), 1, ""},
      // Waiting for an answer has no bytes to count.
      {Stage::waiting, 0, 0, milliseconds(900), 80, "waiting for the service"},
      {Stage::waiting, 0, 0, milliseconds(900), 12, "waiting for"},
      // Nothing under way: nothing to show.
      {Stage::idle, 0, 0, milliseconds(900), 80, ""},
  };
  for (const auto& c : cases) {
    Progress::Reading reading{c.stage, c.done, c.total, c.elapsed};
    EXPECT_EQ(progressText(reading, c.columns), c.text) << c.text;
  }
}

TEST(Progress, ReadingHoldsTheStageAndItsCounts) {
  Progress progress;
  EXPECT_EQ(progress.read().stage, Stage::idle);
  progress.begin(Stage::receiving, 0);
  progress.reach(700);
  progress.resize(1000);
  progress.add(100);
  Progress::Reading r = progress.read();
  EXPECT_EQ(r.stage, Stage::receiving);
  EXPECT_EQ(r.done, 800U);
  EXPECT_EQ(r.total, 1000U);
  // A new stage starts from nothing; done never reads past the total.
  progress.begin(Stage::verifying, 10);
  EXPECT_EQ(progress.read().done, 0U);
  progress.add(11);
  EXPECT_EQ(progress.read().done, 10U);
}

}  // namespace
}  // namespace korvane
