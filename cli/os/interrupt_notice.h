// What an interrupt says before it ends korvane. Once all of a write's
// request has gone out, the service may carry it out whatever becomes of
// korvane: an interrupt that ends the run before the answer is in must say
// so, or the user would send it again (two works from one upload). A signal
// handler can only write what is ready, so the words are made beforehand.
#pragma once

#include <atomic>
#include <string>

namespace korvane {

// Puts in place, for the whole run, the handler that writes an armed notice
// to standard error when SIGINT, SIGTERM or SIGHUP end the process (on
// Windows: Ctrl-C, Ctrl-Break, a closing console), which then ends as it
// would have. Made first, so that handlers put in place later (the progress
// line's eraser) run before it and pass the signal on to it. A signal the
// process was started ignoring stays ignored.
void sayNoticesOnInterrupt();

// One notice, armed from arm() until it is gone. Only one is armed at a
// time.
class InterruptNotice {
 public:
  // `text` is written as it is, line end included.
  explicit InterruptNotice(std::string text);
  ~InterruptNotice();
  InterruptNotice(const InterruptNotice&) = delete;
  InterruptNotice& operator=(const InterruptNotice&) = delete;

  // From now on an interrupt that ends the process writes the text first.
  // Safe to call again.
  void arm() noexcept;

 private:
  std::string text_;
};

// The armed notice's text, or null: what the platform's handler writes. It
// cannot take a lock, and the atomic's load is lock-free.
extern std::atomic<const std::string*> armedNoticeText;

}  // namespace korvane
