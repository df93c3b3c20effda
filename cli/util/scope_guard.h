// Clean-up that runs on every way out of a scope unless it is dismissed:
// the temporary file that a rename did not take, the pull directory that
// was not completed.
#pragma once

#include <utility>

namespace korvane {

template <class Cleanup>
class ScopeGuard {
 public:
  explicit ScopeGuard(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
  ~ScopeGuard() { runNow(); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  // The work is done: nothing to clean up.
  void dismiss() { armed_ = false; }
  // Cleans up at once, and only once.
  void runNow() {
    if (armed_) {
      armed_ = false;
      cleanup_();
    }
  }

 private:
  Cleanup cleanup_;
  bool armed_ = true;
};

}  // namespace korvane
