// The one error type of korvane, and the helper that returns early on error.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace korvane {

// An error's text is made once, where it arises, and reaches main unchanged.
// `status` is set only for a refusal by the service (an HTTP status >= 400).
struct Error {
  std::string message;
  std::optional<int> status;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

// The report of an allocation that failed. Memory is never a reason to end
// korvane any other way: the error object and status 1 still follow.
inline constexpr std::string_view kOutOfMemory = "out of memory";

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message), std::nullopt});
}

}  // namespace korvane

// TRY(expr) evaluates a Result; on error it returns that error from the
// calling function, otherwise it yields the value (or nothing, for Status).
// It lets the happy path read straight down.
#define TRY(...)                                              \
  ({                                                          \
    auto&& try_result_ = (__VA_ARGS__);                       \
    if (!try_result_) {                                       \
      return std::unexpected(std::move(try_result_).error()); \
    }                                                         \
    *std::move(try_result_);                                  \
  })
