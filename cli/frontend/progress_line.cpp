#include "cli/frontend/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "cli/frontend/terminal.h"
#include "cli/util/byte_text.h"

namespace korvane {

namespace {

constexpr const char* kNoProgress = "KORVANE_NO_PROGRESS";
// Nothing shows before a run has taken this long: a quick run prints
// nothing at all, and a line that flashes up and goes is only noise.
constexpr auto kQuiet = std::chrono::milliseconds(500);
// At most ten redraws a second: a terminal over a slow link keeps up.
constexpr auto kRedraw = std::chrono::milliseconds(100);
// A stage's first second is not measured: its bytes mostly fill the
// kernel's buffers. After it, the rate is told once a second of movement has
// been seen, and reckoned over at most the last few seconds; the time left
// only once that window is whole.
constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kRateSpan = std::chrono::seconds(1);
constexpr auto kWindow = std::chrono::seconds(3);
// A stage has stalled once nothing has moved for the window, and for a few
// of its recent steps: a slow link that moves a step every few seconds is
// not taken for a stalled one between them.
constexpr auto kStallAfter = kWindow;
constexpr int kStallSteps = 3;
constexpr std::size_t kDefaultColumns = 80;
// Back to the start of the line, and clear it to its end.
constexpr std::string_view kErase = "\r\x1b[K";

std::string_view stageWord(Stage stage) {
  switch (stage) {
    case Stage::packing: return "packing";
    case Stage::sending: return "sending";
    case Stage::waiting: return "waiting for the service";
    case Stage::receiving: return "receiving";
    case Stage::verifying: return "verifying";
    case Stage::writing: return "writing";
    case Stage::idle: break;
  }
  return {};
}

// "9s", "2m05s", "1h02m": whole seconds, rounded up, so that the last one
// still shows "1s" rather than "0s".
std::string durationText(double seconds) {
  auto whole = static_cast<std::uint64_t>(std::ceil(seconds));
  char text[32];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%us", static_cast<unsigned>(whole));
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%um%02us", static_cast<unsigned>(whole / 60), static_cast<unsigned>(whole % 60));
  } else {
    std::uint64_t hours = std::min<std::uint64_t>(whole / 3600, 99);
    std::snprintf(text, sizeof text, "%uh%02um", static_cast<unsigned>(hours),
                  static_cast<unsigned>(whole % 3600 / 60));
  }
  return text;
}

std::string secondsText(double seconds) {
  return durationText(std::floor(seconds));
}

// The fields, in order, as many as fit whole in fewer than `columns`
// characters: a line that fills the last column wraps on some terminals,
// and "\r" would no longer reach its start.
std::string fitted(std::initializer_list<std::string> fields, std::size_t columns) {
  std::string text;
  for (const std::string& field : fields) {
    if (text.size() + field.size() >= columns) break;
    text += field;
  }
  return text;
}

}  // namespace

RecentRate RateMeter::look(const Progress::Reading& reading) {
  if (reading.stage != stage_ || reading.elapsed < lastLook_) {
    samples_.clear();
    stage_ = reading.stage;
  }
  lastLook_ = reading.elapsed;
  // One sample for each step after the first second, at the moment of the
  // step. A reading whose time of movement is no later than the last
  // sample's adds nothing: it is either the same step, or the next one's
  // bytes read before its time, which the next look brings with them.
  if (reading.moved >= kSettle && (samples_.empty() || reading.moved > samples_.back().moved)) {
    samples_.push_back({reading.moved, reading.done});
    while (samples_.size() > 1 && reading.moved - samples_[1].moved >= kWindow) samples_.pop_front();
  }
  RecentRate rate;
  Progress::Clock::duration span{};
  Progress::Clock::duration stallAfter = kStallAfter;
  if (samples_.size() > 1) {
    span = samples_.back().moved - samples_.front().moved;
    stallAfter = std::max(stallAfter, span * kStallSteps / static_cast<Progress::Clock::rep>(samples_.size() - 1));
  }
  if (const auto still = reading.elapsed - reading.moved; still >= stallAfter) {
    rate.stalledFor = still;
    return rate;
  }
  if (span < kRateSpan) return rate;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  double seconds = std::chrono::duration<double>(span).count();
  rate.bytesPerSecond = static_cast<double>(last.done - std::min(first.done, last.done)) / seconds;
  rate.steady = reading.elapsed >= kSettle + kWindow;
  return rate;
}

std::string progressText(const Progress::Reading& reading, const RecentRate& rate, std::size_t columns) {
  if (reading.stage == Stage::idle) return {};
  const std::string stage(stageWord(reading.stage));
  if (reading.stage == Stage::waiting) {
    return fitted({stage, ", " + secondsText(std::chrono::duration<double>(reading.elapsed).count())}, columns);
  }
  const std::string done = byteText(static_cast<double>(reading.done));
  std::string ofTotal, share;
  if (reading.total != 0) {
    ofTotal = " of " + byteText(static_cast<double>(reading.total));
    share = std::to_string(reading.done * 100 / reading.total) + "%";
  }
  std::string pace, left;
  if (rate.stalledFor) {
    left = ", stalled " + secondsText(std::chrono::duration<double>(*rate.stalledFor).count());
  } else if (rate.bytesPerSecond) {
    double perSecond = *rate.bytesPerSecond;
    pace = ", " + byteText(perSecond) + "/s";
    if (rate.steady && perSecond > 0 && reading.total > reading.done) {
      left = ", " + durationText(static_cast<double>(reading.total - reading.done) / perSecond) + " left";
    }
  }
  if (share.empty()) return fitted({stage + " " + done, pace, left}, columns);
  std::string whole = stage + " " + done + ofTotal + " (" + share + ")" + pace + left;
  if (whole.size() < columns) return whole;
  // A narrow terminal: what matters most first.
  return fitted({stage + " " + share, left, ", " + done, ofTotal, pace}, columns);
}

LineSchedule::LineSchedule(Progress::Clock::time_point start) : next_(start + kQuiet) {}

bool LineSchedule::due(Progress::Clock::time_point now) {
  if (now < next_) return false;
  next_ = now + kRedraw;
  return true;
}

ProgressLine::ProgressLine() {
  const char* off = std::getenv(kNoProgress);
  if ((off != nullptr && *off != '\0') || !terminal::errorIsTerminal()) return;
  try {
    thread_ = std::thread([this] { draw(); });
    terminal::eraseLineOnInterrupt(&shown_);
  } catch (const std::system_error&) {
    // No thread to draw with: the work goes on without the line.
  }
}

ProgressLine::~ProgressLine() {
  abandon();
}

void ProgressLine::abandon() noexcept {
  if (!thread_.joinable()) return;
  terminal::stopErasingOnInterrupt();
  try {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  } catch (const std::system_error&) {
    return;  // the drawing thread could not be stopped: better no erasing than a torn line
  }
  if (drawn_) terminal::writeErrorStream(kErase);
}

void ProgressLine::draw() {
  // A failure here only ends the drawing: the command's own work and its
  // report do not depend on the line.
  try {
    std::unique_lock lock(mutex_);
    LineSchedule schedule(Clock::now());
    RateMeter meter;
    while (!wake_.wait_until(lock, schedule.next(), [this] { return stopping_; })) {
      if (!schedule.due(Clock::now())) continue;
      std::size_t columns = terminal::errorColumns();
      Reading reading = read();
      std::string text = progressText(reading, meter.look(reading), columns != 0 ? columns : kDefaultColumns);
      if (text.empty()) continue;
      // Written while the lock is held, so that a line is never half drawn
      // when abandon() erases it.
      terminal::writeErrorStream("\r" + text + "\x1b[K");
      drawn_ = true;
      shown_.store(true);
    }
  } catch (const std::exception&) {
    return;
  }
}

}  // namespace korvane
