// The ignore file's reader on any text, and its rules on paths: the input
// is the file, then a NUL, then paths one a line. Each path is judged as
// the walk judges it, directory by directory with a trail, and must get
// the verdicts the rules give that path alone, each one that leaves the
// path out named by a pattern that is no `!`, and the same deciding line as
// the plain reading of the file that tries every line on every path.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cli/snapshot/ignore.h"
#include "cli/snapshot/ignore_reference.h"

namespace {

// Whether the verdict's deciding pattern, if any, leaves a name out.
bool leavesOut(const korvane::IgnoreRules& rules, std::size_t pattern) {
  return pattern != korvane::IgnoreRules::kNoPattern && !rules.origin(pattern).text.starts_with('!');
}

// Whether the rules' deciding pattern is the plain reading's deciding line.
bool sameLine(const korvane::IgnoreRules& rules, std::size_t pattern, const korvane::ignore_reference::Line* line) {
  return pattern == korvane::IgnoreRules::kNoPattern ? line == nullptr
                                                     : line != nullptr && rules.origin(pattern).line == line->number;
}

// The plain reading costs lines x paths x names x bytes squared: tried on
// short inputs only.
constexpr std::size_t kPlainReadingUpTo = 8 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  std::string_view text = input.substr(0, nul);
  if (text.size() > korvane::kMaxIgnoreFileBytes) return 0;  // the walk reads no more
  auto rules = korvane::IgnoreRules::parse(text, ".korvaneignore");
  if (!rules || nul == std::string_view::npos) return 0;
  const bool plain = size <= kPlainReadingUpTo;
  const std::vector<korvane::ignore_reference::Line> lines =
      plain ? korvane::ignore_reference::readLines(text) : std::vector<korvane::ignore_reference::Line>();
  for (std::string_view paths = input.substr(nul + 1); !paths.empty();) {
    const std::size_t newline = paths.find('\n');
    const std::string_view path = paths.substr(0, newline);
    paths = newline == std::string_view::npos ? std::string_view() : paths.substr(newline + 1);
    // The walk's paths: names joined by single slashes, none empty.
    if (path.empty() || path.front() == '/' || path.back() == '/' || path.find("//") != std::string_view::npos) {
      continue;
    }
    korvane::IgnoreRules::Trail trail = rules->trail();
    bool below = false;  // a directory on the way is left out
    for (std::size_t slash = path.find('/');; slash = path.find('/', slash + 1)) {
      const std::string_view at = path.substr(0, slash);
      const auto verdict = rules->judge(trail, at);
      if (verdict.asFile != rules->ignores(at, false) || verdict.asDirectory != rules->ignores(at, true)) std::abort();
      if (verdict.asFile != leavesOut(*rules, verdict.filePattern) ||
          verdict.asDirectory != leavesOut(*rules, verdict.directoryPattern)) {
        std::abort();
      }
      if (plain && (!sameLine(*rules, verdict.filePattern, korvane::ignore_reference::decides(lines, at, false)) ||
                    !sameLine(*rules, verdict.directoryPattern, korvane::ignore_reference::decides(lines, at, true)))) {
        std::abort();
      }
      if (slash == std::string_view::npos) {
        if (rules->ignoresPath(path, false) != (below || verdict.asFile)) std::abort();
        if (rules->ignoresPath(path, true) != (below || verdict.asDirectory)) std::abort();
        break;
      }
      below = below || verdict.asDirectory;
      trail.enter();
    }
  }
  return 0;
}
