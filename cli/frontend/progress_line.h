// The progress line: for a person at a terminal, one line on standard error
// that tells how a long upload or pull is doing, redrawn in place and erased
// before korvane writes anything else. Scripts never see it: it is shown
// only when standard error is a terminal and KORVANE_NO_PROGRESS is unset or
// empty, and a command that ends within half a second shows nothing at all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cli/util/progress.h"

namespace korvane {

// How fast a stage moves now: bytes a second over its last few seconds,
// never counting its first second, when the bytes only fill the kernel's
// buffers (an upload on a slow link would otherwise start at many MiB/s).
// Measured between moments the count moved, never to the moment of a look:
// a count that moves in large steps would otherwise seem to speed up and
// slow down as a look falls before or after a step.
struct RecentRate {
  std::optional<double> bytesPerSecond;  // none until it has been measured
  bool steady = false;                   // measured over the whole window: good for a time left
  // Set while nothing has moved for far longer than the count's steps
  // usually take: how long nothing has. A rate would only fall towards
  // nothing meanwhile, and a time left grow without meaning.
  std::optional<Progress::Clock::duration> stalledFor;
};

// Keeps the last few seconds of readings of one stage and tells its recent
// rate; a new stage starts it afresh.
class RateMeter {
 public:
  RecentRate look(const Progress::Reading& reading);

 private:
  // The count as it stood after one step, and when that was.
  struct Sample {
    Progress::Clock::duration moved;
    std::uint64_t done;
  };
  Stage stage_ = Stage::idle;
  Progress::Clock::duration lastLook_{};
  std::deque<Sample> samples_;
};

// The line's text for one reading: the stage, the bytes done (of the total,
// when known), the recent rate and the time left (or how long nothing has
// moved), or for a wait the time waited. Fewer than `columns` characters:
// where the whole line does not fit, the share done and the time left come
// first, then the bytes, then the rate, and fields that do not fit are left
// out whole from the right, never cut. Only ASCII, so a character is a
// column.
std::string progressText(const Progress::Reading& reading, const RecentRate& rate, std::size_t columns);

// When the line is drawn: not before the run has taken half a second, so a
// quick run shows nothing at all, and then at most ten times a second. Told
// the time rather than reading a clock, so that its rule holds at any speed.
class LineSchedule {
 public:
  explicit LineSchedule(Progress::Clock::time_point start);
  // The next moment a drawing may be due.
  Progress::Clock::time_point next() const { return next_; }
  // Whether to draw at `now`; if so, the next drawing waits its turn.
  bool due(Progress::Clock::time_point now);

 private:
  Progress::Clock::time_point next_;
};

class ProgressLine final : public Progress {
 public:
  // Starts showing the line when a person may be watching.
  ProgressLine();
  // Erases the line, if one was drawn.
  ~ProgressLine() override;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // What the work counts into: this line, or null when nobody watches, so
  // that the work does not even count.
  Progress* sink() { return thread_.joinable() ? this : nullptr; }

  // Stops drawing and erases the line now.
  void abandon() noexcept override;

 private:
  void draw();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  // drawn_ for the interrupt handler, which cannot take the lock.
  std::atomic<bool> shown_{false};
  std::thread thread_;
};

}  // namespace korvane
