#include "cli/frontend/progress_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using std::chrono::milliseconds;
constexpr std::uint64_t kMiB = 1024 * 1024;

constexpr RecentRate kUnmeasured{};
constexpr RecentRate steady(double perSecond) {
  return {perSecond, true, {}};
}
constexpr RecentRate early(double perSecond) {
  return {perSecond, false, {}};
}
// Nothing has moved for `still`: whatever rate came before no longer counts.
constexpr RecentRate stalled(milliseconds still) {
  return {1.5 * kMiB, true, still};
}

struct TextCase {
  Stage stage;
  std::uint64_t done;
  std::uint64_t total;
  milliseconds elapsed;
  RecentRate rate;
  std::size_t columns;
  std::string text;
};

TEST(ProgressText, Cases) {
  const TextCase cases[] = {
      // Rate and time left: 9 MiB to go at 1.5 MiB/s.
      {Stage::sending, 3 * kMiB, 12 * kMiB, milliseconds(5000), steady(1.5 * kMiB), 80,
       "sending 3.0 MiB of 12.0 MiB (25%), 1.5 MiB/s, 6s left"},
      // A rate not yet measured over the whole window: no time left.
      {Stage::sending, 3 * kMiB, 12 * kMiB, milliseconds(2000), early(1.5 * kMiB), 80,
       "sending 3.0 MiB of 12.0 MiB (25%), 1.5 MiB/s"},
      // Units: whole bytes, then one decimal; 1023.96 KiB is written as MiB.
      {Stage::receiving, 1023, 0, milliseconds(100), kUnmeasured, 80, "receiving 1023 B"},
      {Stage::receiving, 1024, 0, milliseconds(100), kUnmeasured, 80, "receiving 1.0 KiB"},
      {Stage::receiving, 1536, 0, milliseconds(100), kUnmeasured, 80, "receiving 1.5 KiB"},
      {Stage::receiving, kMiB - 40, 0, milliseconds(100), kUnmeasured, 80, "receiving 1.0 MiB"},
      {Stage::verifying, 5 * kMiB * 1024 / 2, 0, milliseconds(100), kUnmeasured, 80, "verifying 2.5 GiB"},
      // An unknown total: the rate, but no share and no time left.
      {Stage::receiving, 512 * 1024, 0, milliseconds(5000), steady(512 * 1024), 80, "receiving 512.0 KiB, 512.0 KiB/s"},
      {Stage::packing, 1000, 4000, milliseconds(249), kUnmeasured, 80, "packing 1000 B of 3.9 KiB (25%)"},
      // Time left rounds up, and reads in minutes and hours.
      {Stage::writing, 1, 100, milliseconds(5000), steady(1), 80, "writing 1 B of 100 B (1%), 1 B/s, 1m39s left"},
      {Stage::writing, 1, 7202, milliseconds(5000), steady(1), 80, "writing 1 B of 7.0 KiB (0%), 1 B/s, 2h00m left"},
      {Stage::writing, 3, 10, milliseconds(5000), steady(0.6), 80, "writing 3 B of 10 B (30%), 0 B/s, 12s left"},
      // Done: no time left. Nothing moving: a rate of nothing, no time.
      {Stage::sending, kMiB, kMiB, milliseconds(5000), steady(2 * kMiB), 80,
       "sending 1.0 MiB of 1.0 MiB (100%), 2.0 MiB/s"},
      {Stage::sending, 0, kMiB, milliseconds(5000), steady(0), 80, "sending 0 B of 1.0 MiB (0%), 0 B/s"},
      // Stalled: how long, in place of a rate and a time left.
      {Stage::sending, 3 * kMiB, 12 * kMiB, milliseconds(20000), stalled(milliseconds(12400)), 80,
       "sending 3.0 MiB of 12.0 MiB (25%), stalled 12s"},
      {Stage::receiving, 512 * 1024, 0, milliseconds(90000), stalled(milliseconds(65900)), 80,
       "receiving 512.0 KiB, stalled 1m05s"},
      // Always shorter than the terminal is wide, leaving out whole fields
      // from the right, never part of one.
      {Stage::sending, 3 * kMiB, 12 * kMiB, milliseconds(5000), steady(1.5 * kMiB), 54,
       "sending 3.0 MiB of 12.0 MiB (25%), 1.5 MiB/s, 6s left"},
      // Where the whole line does not fit, the share and the time left (or
      // the stall) come first, then the bytes, then the rate.
      {Stage::sending, 3 * kMiB, 12 * kMiB, milliseconds(5000), steady(1.5 * kMiB), 53,
       "sending 25%, 6s left, 3.0 MiB of 12.0 MiB, 1.5 MiB/s"},
      {Stage::receiving, 800 * 1024, 4 * kMiB, milliseconds(5000), steady(276 * 1024), 40,
       "receiving 19%, 12s left, 800.0 KiB"},
      {Stage::sending, 3 * kMiB, 12 * kMiB, milliseconds(20000), stalled(milliseconds(12400)), 40,
       "sending 25%, stalled 12s, 3.0 MiB"},
      {Stage::sending, 3 * kMiB, 12 * kMiB, milliseconds(2000), early(1.5 * kMiB), 40,
       "sending 25%, 3.0 MiB of 12.0 MiB"},
      {Stage::sending, 3 * kMiB, 12 * kMiB, milliseconds(5000), steady(1.5 * kMiB), 20, "sending 25%"},
      {Stage::receiving, 1023, 0, milliseconds(100), kUnmeasured, 17, "receiving 1023 B"},
      {Stage::receiving, 1023, 0, milliseconds(100), kUnmeasured, 16, ""},
      {Stage::receiving, 1023, 0, milliseconds(100), kUnmeasured, 1, ""},
      // Waiting for an answer has no bytes to count: the time waited tells
      // a busy service from a hung one.
      {Stage::waiting, 0, 0, milliseconds(900), kUnmeasured, 80, "waiting for the service, 0s"},
      {Stage::waiting, 0, 0, milliseconds(65900), kUnmeasured, 80, "waiting for the service, 1m05s"},
      {Stage::waiting, 0, 0, milliseconds(65900), kUnmeasured, 25, "waiting for the service"},
      // Nothing under way: nothing to show.
      {Stage::idle, 0, 0, milliseconds(900), kUnmeasured, 80, ""},
  };
  for (const auto& c : cases) {
    Progress::Reading reading{c.stage, c.done, c.total, c.elapsed, c.elapsed};
    EXPECT_EQ(progressText(reading, c.rate, c.columns), c.text) << c.text;
  }
}

// An upload on a slow link: the first half second fills 4 MiB of the
// kernel's buffers, then 400 KB a second really move.
TEST(RateMeter, TellsTheRecentRateNotTheFirstBurst) {
  constexpr double kSlow = 400'000;
  auto doneAt = [](milliseconds t) {
    double after = std::max(0.0, static_cast<double>(t.count() - 500) / 1000.0);
    return static_cast<std::uint64_t>(4 * kMiB + after * kSlow);
  };
  RateMeter meter;
  std::vector<std::pair<milliseconds, RecentRate>> seen;
  for (milliseconds t(500); t <= milliseconds(8000); t += milliseconds(100)) {
    seen.emplace_back(t, meter.look({Stage::sending, doneAt(t), 12 * kMiB, t, t}));
  }
  for (const auto& [t, rate] : seen) {
    if (t < milliseconds(2000)) {
      EXPECT_FALSE(rate.bytesPerSecond) << t.count();
      continue;
    }
    ASSERT_TRUE(rate.bytesPerSecond) << t.count();
    EXPECT_NEAR(*rate.bytesPerSecond, kSlow, kSlow * 0.01) << t.count();
    EXPECT_EQ(rate.steady, t >= milliseconds(4000)) << t.count();
    EXPECT_FALSE(rate.stalledFor) << t.count();
  }
  // A new stage starts from nothing, and so does the same stage begun again.
  EXPECT_FALSE(meter.look({Stage::receiving, 10, 0, milliseconds(2500), milliseconds(2500)}).bytesPerSecond);
  EXPECT_FALSE(meter.look({Stage::receiving, 10, 0, milliseconds(1500), milliseconds(1500)}).bytesPerSecond);
}

// The count moves in steps, as libcurl counts: an upload goes to the
// system a buffer of 64 KiB at a time (after a first burst into the
// kernel's buffers), a download a piece of up to 16 KiB. Looked at ten
// times a second, the rate holds still, however the looks fall between the
// steps; and once the steps stop, the line says so, but not while a slow
// link only waits for its next step.
struct StepCase {
  const char* name;
  std::uint64_t step;
  double perSecond;
};

TEST(RateMeter, StepsMakeASteadyRateAndTheirEndAStall) {
  const StepCase cases[] = {
      {"upload", 64 * 1024, 180 * 1024},
      {"upload on a slow link", 64 * 1024, 12 * 1024},
      {"download", 16 * 1024, 1.2 * kMiB},
  };
  constexpr milliseconds kStop(20000);  // no step after this
  constexpr double kFirst = 0.5;        // the first step, the burst, in seconds
  for (const auto& c : cases) {
    const double gap = static_cast<double>(c.step) / c.perSecond;
    auto stepsBy = [&](milliseconds t) {
      double seconds = static_cast<double>(std::min(t, kStop).count()) / 1000;
      return seconds < kFirst ? 0 : 1 + static_cast<std::uint64_t>((seconds - kFirst) / gap);
    };
    RateMeter meter;
    for (milliseconds t(0); t <= milliseconds(80000); t += milliseconds(100)) {
      std::uint64_t steps = stepsBy(t);
      auto moved = milliseconds(
          steps == 0 ? 0 : static_cast<std::int64_t>((kFirst + static_cast<double>(steps - 1) * gap) * 1000));
      std::uint64_t done = steps == 0 ? 0 : 512 * 1024 + (steps - 1) * c.step;
      RecentRate rate = meter.look({Stage::sending, done, 100 * kMiB, t, moved});
      if (rate.bytesPerSecond) {
        EXPECT_NEAR(*rate.bytesPerSecond, c.perSecond, c.perSecond * 0.01) << c.name << " at " << t.count();
      }
      if (t < kStop) {
        // Until the steps have been seen, the slow link's first one is
        // only a long time without movement.
        if (t < milliseconds(12000)) continue;
        EXPECT_FALSE(rate.stalledFor) << c.name << " at " << t.count();
        EXPECT_TRUE(rate.bytesPerSecond) << c.name << " at " << t.count();
      } else if (t >= kStop + milliseconds(static_cast<std::int64_t>(std::max(4.0, 4 * gap) * 1000))) {
        EXPECT_EQ(rate.stalledFor, std::optional<Progress::Clock::duration>(t - moved))
            << c.name << " at " << t.count();
      }
    }
  }
}

TEST(LineSchedule, QuietForHalfASecondThenTenTimesASecond) {
  const Progress::Clock::time_point start{};
  LineSchedule schedule(start);
  // A run that ends within half a second is never drawn, however late the
  // drawing thread wakes within it.
  EXPECT_EQ(schedule.next(), start + milliseconds(500));
  for (auto t : {0, 1, 250, 499}) EXPECT_FALSE(schedule.due(start + milliseconds(t))) << t;
  EXPECT_TRUE(schedule.due(start + milliseconds(500)));
  // Then at most ten drawings a second, each counted from the one before,
  // so a thread that wakes late draws at once and not twice in a row.
  EXPECT_EQ(schedule.next(), start + milliseconds(600));
  EXPECT_FALSE(schedule.due(start + milliseconds(599)));
  EXPECT_TRUE(schedule.due(start + milliseconds(950)));
  EXPECT_FALSE(schedule.due(start + milliseconds(1000)));
  EXPECT_TRUE(schedule.due(start + milliseconds(1050)));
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
  EXPECT_LE(r.moved, r.elapsed);
  // Counting what is already counted is no movement.
  progress.reach(800);
  progress.add(0);
  EXPECT_EQ(progress.read().moved, r.moved);
  // A new stage starts from nothing; done never reads past the total.
  progress.begin(Stage::verifying, 10);
  EXPECT_EQ(progress.read().done, 0U);
  progress.add(11);
  EXPECT_EQ(progress.read().done, 10U);
}

}  // namespace
}  // namespace korvane
