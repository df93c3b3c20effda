#include "cli/snapshot/pull.h"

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
// Never shown: the signal ends the process once what was made is removed.
constexpr std::string_view kInterrupted = "interrupted";

Error ambiguous(std::string_view entry) {
  return Error{std::string(kAmbiguousPath) + ": " + quote(entry), std::nullopt};
}

// The last part of a snapshot entry's path, whose separator is '/'.
std::string_view entryName(std::string_view entry) {
  return entry.substr(entry.rfind('/') + 1);
}

// Everything this pull makes below its output, planned from the snapshot's
// paths before anything is made: each folder once, by the folder that holds
// it and its own name, so that the record grows with the paths' bytes
// however deep they go. A path in a ZIP holds at most 65,535 bytes, which
// bounds a folder's depth at 32,767, as it bounds the pack walk's; nothing
// the service can publish is refused for its depth.
//
// A folder is made when the first file below it is written, through the
// handle of the one above, and checked to be the one made whenever it is
// entered again: a name that the system takes for another folder already
// there (another case, a short name on Windows) is refused, not merged, so
// the tree written is the tree verified. The record is also all that a
// failed pull removes: whatever else turns up inside the output (a link,
// someone's folder) is never entered, emptied or removed.
class MadeTree {
 public:
  // Where a writer or the clean-up stands: a folder held open, moved down
  // and up a step at a time and checked at each, so that reaching the next
  // file costs the steps between the two folders, not a walk from the top.
  struct Cursor {
    std::optional<Directory> dir;  // none at the output, which the tree holds
    std::size_t at = 0;
    std::vector<std::size_t> down;  // the folders still to enter
  };

  MadeTree(const Directory& root, const SnapshotFiles& snapshot) : root_(root) {
    // The paths come sorted by bytes, so the files below a folder follow one
    // another, and the folders an entry shares with any before it are the
    // ones it shares with the entry just before.
    folders_.push_back({});
    std::vector<std::size_t> chain{0};  // the folders of the entry before, from the output down
    for (const auto& [path, data] : snapshot.files) {
      Entry entry{path, data, 0, folders_.size(), std::nullopt};
      std::size_t level = 0;
      bool shared = true;
      for (std::size_t start = 0, slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        std::string_view name = std::string_view(path).substr(start, slash - start);
        if (shared && level + 1 < chain.size() && folders_[chain[level + 1]].name == name) {
          ++level;
          continue;
        }
        if (shared) closeFolders(chain, level + 1);
        shared = false;
        folders_.push_back({chain[level], level + 1, 0, name, std::nullopt});
        chain.push_back(folders_.size() - 1);
        ++level;
      }
      if (shared) closeFolders(chain, level + 1);
      entry.holder = chain[level];
      entries_.push_back(entry);
    }
    closeFolders(chain, 0);
  }

  std::size_t size() const { return entries_.size(); }
  std::string_view data(std::size_t entry) const { return entries_[entry].data; }

  // Makes the file of the entry `entry`, moving `cursor` to the folder that
  // holds it and making each folder on the way that is not made yet; an
  // interrupt stops it between two folders.
  Result<NewFile> createFile(Cursor& cursor, std::size_t entry, const InterruptGuard& interrupts) {
    const Entry& e = entries_[entry];
    pathTo(cursor, e.holder);
    for (std::size_t i = cursor.down.size(); i-- > 0;) {
      if (interrupts.pending()) return fail(std::string(kInterrupted));
      TRY(downToWrite(cursor, cursor.down[i], e.path));
    }
    FileIdentity identity;
    NewFile file = TRY(here(cursor).createFile(entryName(e.path), &identity));
    std::lock_guard lock(mutex_);
    entries_[entry].made = identity;
    return file;
  }

  // Removes what this pull made, in one pass back over the plan: a file
  // before the folders made for it, a folder after everything below it,
  // each by its name in the folder that holds it and only while that name
  // still leads to what was made. A folder that holds anything else stays,
  // with all it holds, and a folder that cannot be reached as the one made
  // is left with all below it. Called once the writers are done.
  void remove() {
    Cursor cursor;
    std::optional<std::size_t> lost;
    auto reach = [&](std::size_t target) {
      if (lost && *lost <= target && target < folders_[*lost].end) return false;
      pathTo(cursor, target);
      for (std::size_t i = cursor.down.size(); i-- > 0;) {
        if (!downToRemove(cursor, cursor.down[i])) {
          lost = cursor.down[i];
          return false;
        }
      }
      return true;
    };
    for (std::size_t i = entries_.size(); i-- > 0;) {
      const Entry& e = entries_[i];
      if (e.made && reach(e.holder)) here(cursor).removeMade(entryName(e.path), *e.made);
      const std::size_t next = i + 1 < entries_.size() ? entries_[i + 1].firstFolder : folders_.size();
      for (std::size_t f = next; f-- > e.firstFolder;) {
        const Folder& folder = folders_[f];
        if (folder.made && reach(folder.parent)) here(cursor).removeMade(folder.name, *folder.made);
      }
    }
    for (Entry& e : entries_) e.made.reset();
    for (Folder& folder : folders_) folder.made.reset();
  }

 private:
  // A folder below the output; the first, the output itself.
  struct Folder {
    std::size_t parent = 0;
    std::size_t depth = 0;
    std::size_t end = 0;    // the folders below it come before this one
    std::string_view name;  // in the path of an entry, which the snapshot keeps
    std::optional<FileIdentity> made;
  };
  struct Entry {
    std::string_view path;
    std::string_view data;
    std::size_t holder = 0;
    std::size_t firstFolder = 0;  // the folders first needed for this entry come from here on
    std::optional<FileIdentity> made;
  };

  // The folders of `chain` from `level` down are done with: every folder
  // below them has been planned.
  void closeFolders(std::vector<std::size_t>& chain, std::size_t level) {
    for (std::size_t i = level; i < chain.size(); ++i) folders_[chain[i]].end = folders_.size();
    chain.resize(level);
  }

  const Directory& here(const Cursor& cursor) const { return cursor.dir ? *cursor.dir : root_; }

  static void restart(Cursor& cursor) {
    cursor.dir.reset();
    cursor.at = 0;
  }

  // Moves `cursor` up to the nearest folder that holds both where it stands
  // and `target`, and leaves in its `down` the folders from there to
  // `target`, the last to enter first. That folder is found in the plan
  // first: climbing to it costs a step a level between it and the cursor,
  // starting again from the output a step a level above it; the cheaper
  // way is taken, so a file at the top after a deep one costs nothing.
  void pathTo(Cursor& cursor, std::size_t target) {
    cursor.down.clear();
    std::size_t from = cursor.at;
    while (from != target) {
      const std::size_t at = folders_[from].depth;
      const std::size_t to = folders_[target].depth;
      if (at >= to) from = folders_[from].parent;
      if (at <= to) {
        cursor.down.push_back(target);
        target = folders_[target].parent;
      }
    }
    const std::size_t meet = target;
    if (folders_[meet].depth <= folders_[cursor.at].depth - folders_[meet].depth) restart(cursor);
    while (cursor.at != meet && cursor.at != 0) up(cursor);
    // Started again at the output: from there down to where they meet.
    if (cursor.at != meet) {
      for (std::size_t f = meet; f != 0; f = folders_[f].parent) cursor.down.push_back(f);
    }
  }

  // One step up, to the folder made there. When the step fails or leads
  // elsewhere (the folder was moved), the cursor starts again at the
  // output, from which every step down is checked.
  void up(Cursor& cursor) {
    const std::size_t parent = folders_[cursor.at].parent;
    if (parent == 0) return restart(cursor);
    std::optional<FileIdentity> expected = madeAs(parent);
    if (!cursor.dir->leave()) return restart(cursor);
    Result<EntryStatus> status = cursor.dir->status();
    if (!status || !expected || status->identity != *expected) return restart(cursor);
    cursor.at = parent;
  }

  // Opens the folder `name` below where `cursor` stands and moves into it.
  Status enter(Cursor& cursor, std::string_view name) const {
    if (cursor.dir) return cursor.dir->enter(name);
    cursor.dir = TRY(root_.openDirectory(name));
    return {};
  }

  // Makes the folder `name` below where `cursor` stands and moves into it.
  Result<FileIdentity> make(Cursor& cursor, std::string_view name) const {
    FileIdentity identity;
    if (cursor.dir) {
      TRY(cursor.dir->enterNew(name, &identity));
    } else {
      cursor.dir = TRY(root_.makeDirectory(name));
      identity = TRY(cursor.dir->status()).identity;
    }
    return identity;
  }

  std::optional<FileIdentity> madeAs(std::size_t folder) {
    std::lock_guard lock(mutex_);
    return folders_[folder].made;
  }

  // One step down, for the file `entry`, into the folder `child`: the one
  // made, or made now. Writers make folders one at a time, so that a folder
  // two files need is made once.
  Status downToWrite(Cursor& cursor, std::size_t child, std::string_view entry) {
    std::string_view name = folders_[child].name;
    std::unique_lock lock(mutex_);
    if (std::optional<FileIdentity> made = folders_[child].made) {
      lock.unlock();
      TRY(enter(cursor, name));
      Result<EntryStatus> status = cursor.dir->status();
      if (!status || status->identity != *made) {
        restart(cursor);
        if (!status) return std::unexpected(std::move(status.error()));
        return std::unexpected(ambiguous(entry));
      }
    } else {
      Result<FileIdentity> identity = make(cursor, name);
      if (!identity) {
        // A folder there that this pull did not make under this name.
        Result<EntryStatus> there = here(cursor).entryStatus(name);
        if (there && there->kind == EntryKind::directory) return std::unexpected(ambiguous(entry));
        return std::unexpected(std::move(identity.error()));
      }
      folders_[child].made = *identity;
    }
    cursor.at = child;
    return {};
  }

  // One step down into the folder `child` to remove what it holds: only
  // into the folder made. Otherwise the cursor stays where it was, or, when
  // it cannot tell where that is, starts again at the output.
  bool downToRemove(Cursor& cursor, std::size_t child) {
    const Folder& folder = folders_[child];
    if (!folder.made || !enter(cursor, folder.name)) return false;
    Result<EntryStatus> status = cursor.dir->status();
    if (status && status->identity == *folder.made) {
      cursor.at = child;
      return true;
    }
    restart(cursor);
    return false;
  }

  const Directory& root_;
  std::mutex mutex_;
  std::vector<Folder> folders_;  // in the order the sorted paths meet them
  std::vector<Entry> entries_;   // in byte order of their paths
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

// Writes every file of the snapshot below the output, on every core:
// writing into fresh files is mostly the kernel's work, and it scales. Each
// writer takes the next file in byte order of the paths, so that its cursor
// moves little from one to the next. The first error stops the writers and
// is returned.
template <class Check>
Status writeFiles(MadeTree& made, InterruptGuard& interrupts, Progress* progress, const Check& endIfInterrupted) {
  std::mutex mutex;
  std::size_t next = 0;
  std::optional<Error> failure;
  auto work = [&] {
    MadeTree::Cursor cursor;
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(mutex);
        if (failure || interrupts.pending() || next >= made.size()) return;
        i = next++;
      }
      Status status;
      // Thrown on a worker thread, a failed allocation would end the
      // process with the directory half written.
      try {
        status = [&]() -> Status {
          return writeFile(TRY(made.createFile(cursor, i, interrupts)), made.data(i), interrupts, progress);
        }();
      } catch (const std::bad_alloc&) {
        status = fail(std::string(kOutOfMemory));
      }
      if (!status) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(status.error());
      }
    }
  };
  runOnWorkers(made.size(), work);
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
  MadeTree tree(*made, snapshot);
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
  TRY(writeFiles(tree, interrupts, progress, endIfInterrupted));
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
