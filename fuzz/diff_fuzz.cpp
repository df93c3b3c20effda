// The line diff on any two texts: the input's first byte chooses the work
// cap (none, a little, the default), the rest is the old text, a NUL, and
// the new text. A patch of two texts must give the new text back when its
// hunks are applied to the old one; anything that is not text must be told
// as binary, with no hunk; the same texts make no patch at all.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/diff/hunk_apply.h"
#include "cli/diff/unified_diff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view before = input.substr(0, nul);
  const std::string_view after = input.substr(nul + 1);
  korvane::diff::WorkCap cap;
  if (choice % 3 == 0) cap = {0, 0};
  if (choice % 3 == 1) cap = {choice, static_cast<std::uint64_t>(choice % 7)};

  std::string patch;
  (void)korvane::diff::appendFilePatch(patch, "f", before, after, cap);
  if (before == after) {
    if (!patch.empty()) std::abort();
    return 0;
  }
  if (!patch.starts_with("diff --git a/f b/f\n")) std::abort();
  const bool binary = !korvane::diff::isText(before) || !korvane::diff::isText(after);
  if (binary) {
    if (patch != "diff --git a/f b/f\nBinary files a/f and b/f differ\n") std::abort();
    return 0;
  }
  const std::optional<std::string> applied = korvane::diff::applyHunks(before, patch);
  if (!applied || *applied != after) std::abort();
  return 0;
}
