/*
 * Replaces a file by way of a temporary one in the same directory, with signals held around the
 * whole operation.
 */
#include "cli/util/atomic_file.h"

#include <optional>
#include <random>

#include "cli/util/file.h"
#include "cli/util/interrupt.h"
#include "cli/util/scope_guard.h"

namespace korvane {

namespace {

constexpr int kNameAttempts = 10000;

std::uint32_t randomNumber() {
  static std::random_device source;
  return source();
}

Status writeAndRename(const std::string& path, std::string_view data, std::string_view tempPrefix) {
  std::string dir = parentDirectory(path);
  std::optional<NewFile> temp;
  // Only a name already taken leads to another try; any other failure returns at once through TRY.
  for (int attempt = 0; attempt < kNameAttempts && !temp; ++attempt) {
    std::string candidate = joinPath(dir, std::string(tempPrefix) + std::to_string(randomNumber()));
    temp = TRY(NewFile::createUnlessTaken(candidate));
  }
  if (!temp) return std::unexpected(alreadyExists("open", joinPath(dir, std::string(tempPrefix) + "*")));
  std::string tempPath = temp->path();
  ScopeGuard removeTemp([&] { removeFile(tempPath); });

  // The contents reach the disk before the rename makes them the file.
  Status written = temp->restrictToOwner();
  if (written) written = temp->write(data);
  if (written) written = temp->sync();
  // Closed even after a failed step, and before the rename or the removal; an earlier error is
  // reported ahead of the one from closing.
  Status closed = temp->close();
  TRY(written);
  TRY(closed);
  TRY(renameFile(tempPath, path));
  // After the rename the temporary name is gone, so there is nothing left to remove.
  removeTemp.dismiss();
  syncDirectory(dir);
  return {};
}

}  // namespace

Status replaceFile(const std::string& path, std::string_view data, std::string_view tempPrefix) {
  InterruptGuard interrupts;
  Status status = writeAndRename(path, data, tempPrefix);
  // By now writeAndRename has returned and its guard has removed any leftover file.
  if (interrupts.pending()) interrupts.raisePending();
  return status;
}

}  // namespace korvane
