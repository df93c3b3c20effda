#include "cli/snapshot/pull.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "cli/json/json.h"
#include "cli/os/directory.h"
#include "cli/os/file.h"
#include "cli/os/interrupt.h"
#include "cli/snapshot/ignore.h"
#include "cli/snapshot/output_place.h"
#include "cli/snapshot/safe_path.h"
#include "cli/snapshot/verify.h"
#include "cli/snapshot/work.h"
#include "cli/util/quote.h"
#include "cli/util/scope_guard.h"
#include "cli/util/worker_pool.h"

namespace korvane {

namespace {

constexpr std::string_view kDevicePath = "Output is a device path, not a folder: ";
// A version can hold the ignore file at its root (a ZIP upload may carry
// one): written here, it decides what is published from the folder, and
// its '!' lines can take back what the user's own ignore file leaves out.
constexpr std::string_view kPulledIgnoreFile =
    "The version holds .korvaneignore, which now decides what pack, status and push leave out of this folder, and "
    "may take back with '!' what your own ignore file leaves out: read it before publishing from here";
constexpr std::size_t kWriteChunk = 1 << 20;  // how often an interrupt is looked at

Error ambiguous(std::string_view entry) {
  return Error{std::string(kAmbiguousPath) + ": " + quote(entry), std::nullopt};
}

// The last part of a snapshot entry's path, whose separator is '/'.
std::string_view entryName(std::string_view entry) {
  return entry.substr(entry.rfind('/') + 1);
}

// Everything this pull made below its output, by exact names and
// identities. Every folder a file goes into is one of them, reached through
// handles from the output and checked to be the one made: a name that the
// system takes for another folder already there (another case, a short name
// on Windows) is refused, not merged, so the tree written is the tree
// verified. No handle is kept, so depth costs no open handles. The record is
// also all that a failed pull removes: whatever else turns up inside the
// output (a link, someone's folder) is never entered, emptied or removed.
class MadeTree {
 public:
  explicit MadeTree(const Directory& root) : root_(root) {}

  // The folder that holds the file `entry`, which has a slash; made where
  // this pull has not made it yet.
  Result<Directory> holderOf(std::string_view entry) {
    std::lock_guard lock(mutex_);
    std::optional<Directory> current;
    for (std::size_t slash = entry.find('/'); slash != std::string_view::npos; slash = entry.find('/', slash + 1)) {
      std::string_view folder = entry.substr(0, slash);
      std::string_view name = entryName(folder);
      const Directory& here = current ? *current : root_;
      auto made = folders_.find(folder);
      if (made != folders_.end()) {
        Directory next = TRY(here.openDirectory(name));
        if (TRY(next.status()).identity != made->second) return std::unexpected(ambiguous(entry));
        current = std::move(next);
        continue;
      }
      Result<Directory> next = here.makeDirectory(name);
      if (!next) {
        // A folder there that this pull did not make under this name.
        Result<EntryStatus> there = here.entryStatus(name);
        if (there && there->kind == EntryKind::directory) return std::unexpected(ambiguous(entry));
        return std::unexpected(std::move(next.error()));
      }
      folders_.emplace(folder, TRY(next->status()).identity);
      current = std::move(*next);
    }
    return std::move(*current);
  }

  // Makes the file `entry` in `holder`, the folder that holds it.
  Result<NewFile> createFile(const Directory& holder, std::string_view entry) {
    FileIdentity identity;
    NewFile file = TRY(holder.createFile(entryName(entry), &identity));
    std::lock_guard lock(mutex_);
    files_.emplace_back(entry, identity);
    return file;
  }

  // Removes what this pull made: the files, then the folders from the
  // deepest up, each by its name in the folder that holds it and only while
  // that name still leads to what was made. A folder that holds anything
  // else stays, with all it holds.
  void remove() {
    std::lock_guard lock(mutex_);
    for (const auto& file : files_) {
      withHolder(file.first, [&](const Directory& holder) { holder.removeMade(entryName(file.first), file.second); });
    }
    std::vector<std::pair<std::string_view, FileIdentity>> folders(folders_.begin(), folders_.end());
    auto depth = [](std::string_view path) { return std::count(path.begin(), path.end(), '/'); };
    std::sort(folders.begin(), folders.end(), [&](const auto& a, const auto& b) {
      return std::pair(depth(a.first), a.first) > std::pair(depth(b.first), b.first);
    });
    for (const auto& folder : folders) {
      withHolder(folder.first,
                 [&](const Directory& holder) { holder.removeMade(entryName(folder.first), folder.second); });
    }
    files_.clear();
    folders_.clear();
  }

 private:
  // Calls `use` with the folder that holds `entry`, reached from the output
  // through the folders made, each checked to be the one made; not at all
  // when one of them is not.
  template <class Use>
  void withHolder(std::string_view entry, const Use& use) const {
    std::size_t last = entry.rfind('/');
    if (last == std::string_view::npos) return use(root_);
    std::optional<Directory> current;
    for (std::size_t slash = entry.find('/'); slash <= last; slash = entry.find('/', slash + 1)) {
      std::string_view folder = entry.substr(0, slash);
      auto made = folders_.find(folder);
      if (made == folders_.end()) return;
      Result<Directory> next = (current ? *current : root_).openDirectory(entryName(folder));
      if (!next) return;
      Result<EntryStatus> status = next->status();
      if (!status || status->identity != made->second) return;
      current = std::move(*next);
    }
    use(*current);
  }

  const Directory& root_;
  std::mutex mutex_;
  std::map<std::string, FileIdentity, std::less<>> folders_;
  std::vector<std::pair<std::string, FileIdentity>> files_;
};

Status writeFile(NewFile file, std::string_view data, InterruptGuard& interrupts, Progress* progress) {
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

// Makes the file `entry` below `output` and writes it.
Status writeEntry(const Directory& output, MadeTree& made, std::string_view entry, std::string_view data,
                  InterruptGuard& interrupts, Progress* progress) {
  if (entry.find('/') == std::string_view::npos) {
    return writeFile(TRY(made.createFile(output, entry)), data, interrupts, progress);
  }
  Directory holder = TRY(made.holderOf(entry));
  return writeFile(TRY(made.createFile(holder, entry)), data, interrupts, progress);
}

// Writes every file of the snapshot below `output`, on every core: writing
// into fresh files is mostly the kernel's work, and it scales. The first
// error stops the writers and is returned.
template <class Check>
Status writeFiles(const Directory& output, MadeTree& made, const SnapshotFiles& snapshot, InterruptGuard& interrupts,
                  Progress* progress, const Check& endIfInterrupted) {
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
        status = writeEntry(output, made, path, data, interrupts, progress);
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
  // Nothing is fetched for a place that is no folder.
  if (isDevicePath(output)) return fail(std::string(kDevicePath) + output);
  std::string metadataPath = "/api/works/" + workId;
  if (version >= 1) metadataPath += "/versions/" + std::to_string(version);
  Work work = TRY(decodeWork(TRY(client.request(metadataPath, "GET", {}, {}, progress))));
  if (work.Version < 1) return fail(std::string(kInvalidVersion));

  // From here the version is the one the service answered.
  std::string named = output.empty() ? workId + "-v" + std::to_string(work.Version) : output;
  OutputPlace place = TRY(freeOutputPlace(named));

  std::string bundlePath = "/api/works/" + workId + "/versions/" + std::to_string(work.Version) + "/bundle";
  std::string bundle = TRY(client.request(bundlePath, "GET", {}, {}, progress));
  SnapshotFiles snapshot = TRY(verifiedFiles(bundle, work, progress));
  bundle = std::string();  // the verified contents are all that is needed now
  // Names that the system would open as devices are refused before
  // anything is made.
  if (opensDeviceNames()) {
    for (const auto& [path, data] : snapshot.files) TRY(windowsDeviceFree(path));
  }

  Directory above = TRY(openOutputHolder(place));
  std::string_view name = place.name;

  // From before the output directory exists, an interrupt is only noted, so
  // that the partly written directory can be removed before the process
  // ends by it.
  InterruptGuard interrupts;
  // Everything below is made through this handle, never by path again: a
  // link put in the directory's place, or in any folder's place inside it,
  // is refused, not followed.
  std::optional<Directory> made = TRY(above.makeDirectory(name));
  FileIdentity madeIdentity = TRY(made->status()).identity;
  MadeTree tree(*made);
  // Until the pull completes, what it made goes on every way out, each
  // through the handle of the folder that holds it; the output last, by its
  // name above, once its own handle is closed (Windows removes a folder
  // when the last handle to it goes).
  ScopeGuard cleanup([&] {
    tree.remove();
    made.reset();
    above.removeMade(name, madeIdentity);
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
  TRY(writeFiles(*made, tree, snapshot, interrupts, progress, endIfInterrupted));
  endIfInterrupted();
  cleanup.dismiss();

  json::Value::Object result{
      {"work_id", workId},  {"version", work.Version}, {"output", absolutePath(place.path)},
      {"sha256", work.SHA}, {"verified_hashes", true},
  };
  if (snapshot.files.contains(std::string(kIgnoreFileName))) result.emplace("warning", std::string(kPulledIgnoreFile));
  return json::object(json::Value(std::move(result)));
}

}  // namespace korvane
