/*
 * Each attempt runs inside one interrupt guard: a freshly named temporary file is filled, synced
 * and closed, then takes over the target's name. Any failure before that leaves the old file as it
 * was.
 */
#include "cli/os/atomic_file.h"

#include <optional>
#include <random>

#include "cli/os/file.h"
#include "cli/os/interrupt.h"
#include "cli/util/scope_guard.h"

namespace korvane {

namespace {

constexpr int kNameAttempts = 10000;

std::uint32_t randomNumber() {
  static std::random_device source;
  return source();
}

Status writeAndRename(const Directory& dir, std::string_view name, std::string_view data, std::string_view tempPrefix) {
  std::optional<NewFile> temp;
  std::string tempName;
  // Only a taken name leads to another round; any other error returns at once through TRY.
  for (int attempt = 0; attempt < kNameAttempts && !temp; ++attempt) {
    tempName = std::string(tempPrefix) + std::to_string(randomNumber());
    temp = TRY(dir.createFileUnlessTaken(tempName));
  }
  if (!temp) return std::unexpected(alreadyExists("open", joinPath(dir.path(), std::string(tempPrefix) + "*")));
  ScopeGuard removeTemp([&] {
    // A failure here leaves nothing more to do.
    Status removed = dir.remove(tempName);
    (void)removed;
  });

  // The contents reach the disk before the rename makes them the file.
  Status written = temp->restrictToOwner();
  if (written) written = temp->write(data);
  if (written) written = temp->sync();
  // Closes even after a failed step, yet the earlier error is reported first.
  Status closed = temp->close();
  TRY(written);
  TRY(closed);
  TRY(dir.rename(tempName, name));
  // Past the rename, the temporary name is no longer ours to remove.
  removeTemp.dismiss();
  dir.sync();
  return {};
}

}  // namespace

Status replaceFile(const Directory& dir, std::string_view name, std::string_view data, std::string_view tempPrefix) {
  InterruptGuard interrupts;
  Status status = writeAndRename(dir, name, data, tempPrefix);
  // By now writeAndRename's clean-up has run.
  if (interrupts.pending()) interrupts.raisePending();
  return status;
}

}  // namespace korvane
