// An open system object (a file, a directory) that closes itself: the one
// owner of a handle, moved but never copied, for the file and directory
// layers.
#pragma once

#include <cstdint>
#include <utility>

namespace korvane {

// Closes `handle`; filled by the platform half of the file layer.
void closeSystemHandle(std::intptr_t handle);

class SystemHandle {
 public:
  static constexpr std::intptr_t kNone = -1;

  SystemHandle() = default;
  explicit SystemHandle(std::intptr_t value) : value_(value) {}
  SystemHandle(SystemHandle&& other) noexcept : value_(other.release()) {}
  SystemHandle& operator=(SystemHandle&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.release();
    }
    return *this;
  }
  SystemHandle(const SystemHandle&) = delete;
  SystemHandle& operator=(const SystemHandle&) = delete;
  ~SystemHandle() { reset(); }

  std::intptr_t get() const { return value_; }
  // Gives the handle up without closing it.
  std::intptr_t release() { return std::exchange(value_, kNone); }

 private:
  void reset() {
    if (value_ != kNone) closeSystemHandle(release());
  }

  std::intptr_t value_ = kNone;
};

}  // namespace korvane
