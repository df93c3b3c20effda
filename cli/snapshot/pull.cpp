#include "cli/snapshot/pull.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "cli/snapshot/verify.h"
#include "cli/snapshot/work.h"
#include "cli/util/file.h"
#include "cli/util/interrupt.h"
#include "cli/util/json.h"
#include "cli/util/scope_guard.h"
#include "cli/util/worker_pool.h"

namespace korvane {

namespace {

constexpr std::string_view kInvalidVersion = "Invalid work version";
constexpr std::string_view kOutputExists = "Output exists; refusing to overwrite: ";
constexpr std::size_t kWriteChunk = 1 << 20;  // how often an interrupt is looked at

// The absolute form of `path`, made lexically as the user wrote it (no link
// is followed), or empty when the working directory is unknown.
std::string absolutePath(const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return {};
    p = cwd / p;
  }
  std::string out = p.lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// `path` without runs of slashes or a slash at the end: the directory the
// user named, in the form that mkdir and the parent look-up take as that
// directory ("out/" would otherwise make "out" as its own parent first).
std::string directoryPath(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

Status writeFile(const std::string& path, std::string_view data, InterruptGuard& interrupts, Progress* progress) {
  NewFile file = TRY(NewFile::create(path));
  Status written;
  for (std::size_t at = 0; at < data.size() && written && !interrupts.pending(); at += kWriteChunk) {
    std::string_view chunk = data.substr(at, kWriteChunk);
    written = file.write(chunk);
    if (progress != nullptr) progress->add(chunk.size());
  }
  Status closed = file.close();
  TRY(written);
  return closed;
}

// Makes each missing directory of `relative` below `root`, owner only.
Status makeParents(const std::string& root, std::string_view relative) {
  std::size_t slash = 0;
  while ((slash = relative.find('/', slash)) != std::string_view::npos) {
    TRY(makeDirectory(root + "/" + std::string(relative.substr(0, slash)), 0700, true));
    ++slash;
  }
  return {};
}

// Writes every file of the snapshot below `dir`, on every core: writing
// into fresh files is mostly the kernel's work, and it scales. The first
// error stops the writers and is returned.
template <class Check>
Status writeFiles(const std::string& dir, const SnapshotFiles& snapshot, InterruptGuard& interrupts, Progress* progress,
                  const Check& endIfInterrupted) {
  std::vector<std::pair<std::string_view, std::string_view>> files(snapshot.files.begin(), snapshot.files.end());
  std::mutex mutex;
  std::size_t next = 0;
  std::optional<Error> failure;
  auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(mutex);
        if (failure || interrupts.pending() || next >= files.size()) return;
        i = next++;
      }
      auto [path, data] = files[i];
      Status status;
      // Thrown on a worker thread, a failed allocation would end the
      // process with the directory half written.
      try {
        status = makeParents(dir, path);
        if (status) status = writeFile(dir + "/" + std::string(path), data, interrupts, progress);
      } catch (const std::bad_alloc&) {
        status = fail(std::string(kOutOfMemory));
      }
      if (!status) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(status.error());
      }
    }
  };
  runOnWorkers(files.size(), work);
  endIfInterrupted();
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace

Result<std::string> pull(Client& client, const std::string& workId, std::int64_t version, const std::string& output,
                         Progress* progress) {
  std::string metadataPath = "/api/works/" + workId;
  if (version >= 1) metadataPath += "/versions/" + std::to_string(version);
  Work work = TRY(decodeWork(TRY(client.request(metadataPath, "GET", {}, {}, progress))));
  if (work.Version < 1) return fail(std::string(kInvalidVersion));

  // From here the version is the one the service answered.
  std::string named = output.empty() ? workId + "-v" + std::to_string(work.Version) : output;
  std::string dir = directoryPath(named);
  if (TRY(exists(dir))) return fail(std::string(kOutputExists) + named);

  std::string bundlePath = "/api/works/" + workId + "/versions/" + std::to_string(work.Version) + "/bundle";
  std::string bundle = TRY(client.request(bundlePath, "GET", {}, {}, progress));
  SnapshotFiles snapshot = TRY(verifiedFiles(bundle, work, progress));
  bundle = std::string();  // the verified contents are all that is needed now

  std::string parent = parentDirectory(dir);
  if (parent != "." && parent != "/") TRY(makeDirectories(parent, 0700));

  // From before the output directory exists, an interrupt is only noted, so
  // that the partly written directory can be removed before the process
  // ends by it.
  InterruptGuard interrupts;
  TRY(makeDirectory(dir, 0700));
  // Until the pull completes, the directory goes on every way out.
  ScopeGuard cleanup([&] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
  auto endIfInterrupted = [&] {
    if (!interrupts.pending()) return;
    cleanup.runNow();
    // The signal ends the process: a line shown on the terminal goes first.
    if (progress != nullptr) progress->abandon();
    interrupts.raisePending();
  };
  if (progress != nullptr) {
    std::uint64_t total = 0;
    for (const auto& [path, data] : snapshot.files) total += data.size();
    progress->begin(Stage::writing, total);
  }
  TRY(writeFiles(dir, snapshot, interrupts, progress, endIfInterrupted));
  endIfInterrupted();
  cleanup.dismiss();

  json::Value::Object result{
      {"work_id", workId},  {"version", work.Version}, {"output", absolutePath(dir)},
      {"sha256", work.SHA}, {"verified_hashes", true},
  };
  return json::object(json::Value(std::move(result)));
}

}  // namespace korvane
