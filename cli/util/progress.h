// How far a long piece of work has come: packing, sending, receiving,
// verifying, writing. The rooms that do the work count into it; the front
// end alone reads it and shows it to a person at a terminal. Counting is
// an atomic add and a look at the clock, cheap enough for the worker
// threads and libcurl's callbacks, and it never fails.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace korvane {

// `waiting` is the time between a request sent whole and the first byte of
// its answer: the service is at work, and there are no bytes to count.
enum class Stage : std::uint8_t { idle, packing, sending, waiting, receiving, verifying, writing };

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  Progress() = default;
  virtual ~Progress() = default;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A stage begins with `total` bytes to do (0: not known) and none done.
  // Called by the thread that runs the command.
  void begin(Stage stage, std::uint64_t total) noexcept {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    done_.store(0, std::memory_order_relaxed);
    total_.store(total, std::memory_order_relaxed);
    since_.store(now, std::memory_order_relaxed);
    moved_.store(now, std::memory_order_relaxed);
    stage_.store(stage, std::memory_order_release);
  }
  // The stage's total has come to be known (an answer's length, say).
  void resize(std::uint64_t total) noexcept { total_.store(total, std::memory_order_relaxed); }
  // `bytes` more of the stage are done. Any thread may count.
  void add(std::uint64_t bytes) noexcept {
    if (bytes == 0) return;
    done_.fetch_add(bytes, std::memory_order_relaxed);
    stamp();
  }
  // The stage has come to `done` bytes (libcurl counts that way, over and
  // over while nothing moves). Called by one thread at a time.
  void reach(std::uint64_t done) noexcept {
    if (done == done_.load(std::memory_order_relaxed)) return;
    done_.store(done, std::memory_order_relaxed);
    stamp();
  }

  // The process is about to end by a signal before the work is done:
  // whoever shows the progress clears it away before this returns.
  virtual void abandon() noexcept {}

  struct Reading {
    Stage stage = Stage::idle;
    std::uint64_t done = 0;
    std::uint64_t total = 0;    // 0: not known
    Clock::duration elapsed{};  // since the stage began
    // When, since the stage began, the count last moved; 0 if it has not.
    // The count moves in steps (libcurl hands an upload to the system 64
    // KiB at a time): the moment of the last step, not of the reading, is
    // what a rate is measured to.
    Clock::duration moved{};
  };
  // The stage as it stands. A reading taken while a stage begins may mix
  // the two stages' counts for one look; the next one is right again.
  // The count is read after the time it moved, so that a reading holds at
  // least the bytes counted by then; it may hold the next step's too, with
  // the step before's time, until the next look.
  Reading read() const noexcept {
    Reading r;
    r.stage = stage_.load(std::memory_order_acquire);
    const Clock::rep movedAt = moved_.load(std::memory_order_acquire);
    r.done = done_.load(std::memory_order_relaxed);
    r.total = total_.load(std::memory_order_relaxed);
    const Clock::duration since(since_.load(std::memory_order_relaxed));
    r.elapsed = Clock::now().time_since_epoch() - since;
    r.moved = std::clamp(Clock::duration(movedAt) - since, Clock::duration::zero(), r.elapsed);
    if (r.total != 0 && r.done > r.total) r.done = r.total;
    return r;
  }

 private:
  std::atomic<Stage> stage_{Stage::idle};
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<Clock::rep> since_{0};
  std::atomic<Clock::rep> moved_{0};

  // After the count: a reader that sees this time sees the bytes counted
  // before it. With several threads counting it may step back a little;
  // the reader takes the latest it has seen.
  void stamp() noexcept { moved_.store(Clock::now().time_since_epoch().count(), std::memory_order_release); }
};

}  // namespace korvane
