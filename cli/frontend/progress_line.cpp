#include "cli/frontend/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string_view>
#include <system_error>

#include "cli/frontend/terminal.h"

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

// "512 B", "1.5 KiB", "12.0 MiB": bytes to one decimal in the largest unit
// that keeps the number below 1024 as it is written.
std::string byteText(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  double value = bytes;
  while (unit + 1 < std::size(kUnits) && std::round(value * 10) / 10 >= 1024) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", std::floor(value));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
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

}  // namespace

RecentRate RateMeter::look(const Progress::Reading& reading) {
  if (reading.stage != stage_ || (!samples_.empty() && reading.elapsed < samples_.back().elapsed)) {
    samples_.clear();
    stage_ = reading.stage;
  }
  if (reading.elapsed < kSettle) return {};
  samples_.push_back({reading.elapsed, reading.done});
  while (samples_.size() > 1 && reading.elapsed - samples_[1].elapsed >= kWindow) samples_.pop_front();
  const Sample& base = samples_.front();
  auto span = reading.elapsed - base.elapsed;
  if (span < kRateSpan) return {};
  double seconds = std::chrono::duration<double>(span).count();
  RecentRate rate;
  rate.bytesPerSecond = static_cast<double>(reading.done - std::min(base.done, reading.done)) / seconds;
  rate.steady = reading.elapsed >= kSettle + kWindow;
  return rate;
}

std::string progressText(const Progress::Reading& reading, const RecentRate& rate, std::size_t columns) {
  if (reading.stage == Stage::idle) return {};
  // Whole fields, most important first; as many as fit are shown.
  std::string fields[4];
  fields[0] = stageWord(reading.stage);
  double elapsed = std::chrono::duration<double>(reading.elapsed).count();
  if (reading.stage == Stage::waiting) {
    fields[1] = ", " + secondsText(elapsed);
  } else {
    fields[0] += ' ' + byteText(static_cast<double>(reading.done));
    if (reading.total != 0) {
      fields[1] = " of " + byteText(static_cast<double>(reading.total)) + " (" +
                  std::to_string(reading.done * 100 / reading.total) + "%)";
    }
    if (rate.bytesPerSecond) {
      double perSecond = *rate.bytesPerSecond;
      fields[2] = ", " + byteText(perSecond) + "/s";
      if (rate.steady && perSecond > 0 && reading.total > reading.done) {
        fields[3] = ", " + durationText(static_cast<double>(reading.total - reading.done) / perSecond) + " left";
      }
    }
  }
  // Shorter than the terminal is wide: a line that fills the last column
  // wraps on some terminals, and "\r" would no longer reach its start.
  std::string text;
  for (const std::string& field : fields) {
    if (text.size() + field.size() >= columns) break;
    text += field;
  }
  return text;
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
    auto next = Clock::now() + kQuiet;
    RateMeter meter;
    while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
      next = Clock::now() + kRedraw;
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
