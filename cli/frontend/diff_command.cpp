#include "cli/frontend/diff_command.h"

#include <atomic>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/diff/unified_diff.h"
#include "cli/frontend/progress_line.h"
#include "cli/json/json.h"
#include "cli/snapshot/package_contents.h"
#include "cli/snapshot/version_files.h"
#include "cli/util/worker_pool.h"

namespace korvane {

namespace {

constexpr std::string_view kMixedOptions =
    "diff compares DIRECTORY_OR_ZIP with --version N, or two versions with --from-version and --to-version";

// What differs between an old and a new set of files: the paths, and each
// file's patch as the inside of a JSON string, in path order.
struct Comparison {
  json::Value::Array added;
  json::Value::Array removed;
  json::Value::Array changed;
  std::int64_t unchanged = 0;
  std::vector<std::string> patches;
};

// One path whose bytes differ, with what each side holds there.
struct Difference {
  std::string_view path;
  std::optional<std::string_view> before;
  std::optional<std::string_view> after;
};

// Both sides' files in path order, the same byte order as the patch's.
Result<Comparison> compareFiles(const SnapshotFiles& before, const SnapshotFiles& after) {
  Comparison comparison;
  std::vector<Difference> differences;
  auto old = before.files.begin();
  auto now = after.files.begin();
  while (old != before.files.end() || now != after.files.end()) {
    if (now == after.files.end() || (old != before.files.end() && old->first < now->first)) {
      differences.push_back({old->first, old->second, std::nullopt});
      comparison.removed.emplace_back(old->first);
      ++old;
    } else if (old == before.files.end() || now->first < old->first) {
      differences.push_back({now->first, std::nullopt, now->second});
      comparison.added.emplace_back(now->first);
      ++now;
    } else {
      if (old->second == now->second) {
        ++comparison.unchanged;
      } else {
        differences.push_back({old->first, old->second, now->second});
        comparison.changed.emplace_back(old->first);
      }
      ++old;
      ++now;
    }
  }

  // Each file's patch on a core of its own, written as JSON there too.
  comparison.patches.resize(differences.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> outOfMemory{false};
  runOnWorkers(differences.size(), [&] {
    std::string patch;  // each worker's, reused
    for (std::size_t i; (i = next++) < differences.size();) {
      // Thrown on a worker thread, a failed allocation would end the
      // process without the error object.
      try {
        const Difference& d = differences[i];
        patch.clear();
        diff::appendFilePatch(patch, d.path, d.before, d.after);
        json::appendString(comparison.patches[i], patch);
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
    }
  });
  if (outOfMemory) return fail(std::string(kOutOfMemory));
  return comparison;
}

// The answer: `members` and the member `patch`, whose pieces are joined
// into it one by one and let go as they are, so that the patch is not held
// twice over; the output puts the members in order.
std::string answerOf(json::Value::Object members, std::vector<std::string>& patches) {
  const std::string head = json::object(json::Value(std::move(members)));
  std::size_t size = head.size() + 16;
  for (const std::string& p : patches) size += p.size();
  std::string answer;
  answer.reserve(size);
  answer.append(head, 0, head.size() - 1);
  answer += ",\"patch\":\"";
  for (std::string& p : patches) {
    answer.append(p, 1, p.size() - 2);  // without its quotes
    p = std::string();
  }
  answer += "\"}";
  return answer;
}

}  // namespace

Result<std::string> showDiff(const Args& args, Client& client, const std::string&) {
  const std::string& workId = args.positional[0];
  const bool package = args.positional.size() == 2;
  // A package with two versions, or a version beside the two, leaves it
  // unclear what is compared with what.
  const bool versions = !args.option("from-version").empty() || !args.option("to-version").empty();
  const bool version = !args.option("version").empty();
  if (package ? versions : version) return fail(std::string(kMixedOptions));

  json::Value::Object result{{"work_id", workId}};
  Comparison comparison;
  if (package) {
    const std::int64_t version = TRY(args.number("version", false));
    SnapshotFiles local;
    VersionFiles published;
    {
      ProgressLine progress;  // erased before the answer is printed
      // The package first: one that pack would refuse fails before
      // anything is sent.
      local = TRY(packageContents(args.positional[1], progress.sink()));
      published = TRY(fetchVersionFiles(client, workId, version, progress.sink()));
    }
    comparison = TRY(compareFiles(published.files, local));
    result.emplace("version", published.work.Version);
  } else {
    const std::int64_t from = TRY(args.number("from-version", true));
    const std::int64_t to = TRY(args.number("to-version", true));
    VersionFiles older;
    VersionFiles newer;
    {
      ProgressLine progress;  // erased before the answer is printed
      older = TRY(fetchVersionFiles(client, workId, from, progress.sink()));
      newer = TRY(fetchVersionFiles(client, workId, to, progress.sink()));
    }
    comparison = TRY(compareFiles(older.files, newer.files));
    result.emplace("from_version", older.work.Version);
    result.emplace("to_version", newer.work.Version);
  }
  // The files compared are let go by now; the patches are what is left.
  result.emplace("same", comparison.patches.empty());
  result.emplace("added", std::move(comparison.added));
  result.emplace("removed", std::move(comparison.removed));
  result.emplace("changed", std::move(comparison.changed));
  result.emplace("unchanged", comparison.unchanged);
  return answerOf(std::move(result), comparison.patches);
}

}  // namespace korvane
