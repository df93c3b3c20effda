#include "cli/snapshot/package.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <vector>

#include "cli/os/directory.h"
#include "cli/os/file.h"
#include "cli/os/random.h"
#include "cli/os/sha256.h"
#include "cli/snapshot/ignore.h"
#include "cli/snapshot/safe_path.h"
#include "cli/snapshot/zip_writer.h"
#include "cli/util/hex.h"
#include "cli/util/worker_pool.h"

namespace korvane {

namespace {

constexpr std::string_view kSymlinkPackage = "Symlink packages are not supported";
constexpr std::string_view kZipTooLarge = "ZIP exceeds 32 MiB";
constexpr std::string_view kNotPackage = "Expected ZIP file or prepared work directory";
constexpr std::string_view kNotDirectory = "Expected prepared work directory";
constexpr std::string_view kSymlinkInPackage = "Symlink in package: ";
constexpr std::string_view kNotRegular = "Only regular files may be packaged";
constexpr std::string_view kLimits = "Package exceeds file/count/expanded-size limits";
constexpr std::string_view kFileGrew = "File grew beyond size limit";
constexpr std::string_view kArchiveTooLarge = "Compressed package exceeds 32 MiB";
constexpr std::string_view kChanged = "Package changed while packing: ";
constexpr std::string_view kTooDeep = "Directory too deep to package (a path in a ZIP holds at most 65535 bytes): ";

// The longest path below the root of a directory that can still hold a
// file: the file's name in the archive adds a slash and at least a byte.
constexpr std::size_t kMaxDirectoryPath = kMaxZipNameBytes - 2;

// A directory below which the walk found a file: its name in its parent,
// which comes before it, and its identity when the walk entered it. The
// root is the first; each file names the one that holds it. Directories
// that hold no file are dropped as the walk leaves them.
struct WalkedDirectory {
  std::string name;
  std::size_t parent = 0;
  std::size_t depth = 0;  // below the root
  FileIdentity identity;
};

// A file of the package, found by the walk.
struct PackageFile {
  std::string name;       // in the archive, and below the root
  std::size_t directory;  // among the walk's directories
  std::uint64_t size;
  FileIdentity identity;

  std::string_view leaf() const { return std::string_view(name).substr(name.rfind('/') + 1); }
};

std::function<void()>& packageHook() {
  static std::function<void()> hook;
  return hook;
}

// What the user is told when opening an entry the walk judged has failed:
// a link or a special file put in its place is named as the walk would have
// named it; anything else keeps the system's wording.
Error refused(const Directory& dir, std::string_view name, Error openError) {
  auto now = dir.entryStatus(name);
  if (!now) return openError;
  if (now->kind == EntryKind::symlink) {
    return Error{std::string(kSymlinkInPackage) + joinPath(dir.path(), name), std::nullopt};
  }
  if (now->kind == EntryKind::other) return Error{std::string(kNotRegular), std::nullopt};
  return openError;
}

Error packageChanged(const std::string& path) {
  return Error{std::string(kChanged) + path, std::nullopt};
}

// Moves `dir` down into its child directory `name`; `expected` is the
// identity the walk saw, or none when the walk itself is judging it.
Status enterChild(Directory& dir, std::string_view name, std::optional<FileIdentity> expected, FileIdentity& identity) {
  if (auto entered = dir.enter(name); !entered) return std::unexpected(refused(dir, name, std::move(entered.error())));
  identity = TRY(dir.status()).identity;
  if (expected && identity != *expected) return std::unexpected(packageChanged(dir.path()));
  return {};
}

// Goes back up from `dir` to the directory it was entered from, which must
// still be the one the walk left: a tree moved meanwhile is not followed.
Status climb(Directory& dir, FileIdentity expected) {
  TRY(dir.leave());
  if (TRY(dir.status()).identity != expected) return std::unexpected(packageChanged(dir.path()));
  return {};
}

// The walk over the directory: every regular file that is not hidden, in
// order, each directory's names sorted byte-wise and a subdirectory's
// contents right after it. It stops at the first error, keeping the files
// before it, so that an error of reading an earlier file still comes first.
//
// Only the directory being listed is open: the walk goes down into a
// subdirectory and comes back up through "..", so however deep the tree,
// it holds no more than three descriptors. It is a loop over a stack of
// the directories it is in, not a recursion, and keeps one path below the
// root, grown and shrunk in place: its memory is the listings of those
// directories, the files it found and the directories that hold them, and
// with an ignore file the trail's row for each directory it is in.
class Walk {
 public:
  Walk(std::string root, FileIdentity rootIdentity) : root_(std::move(root)), rootIdentity_(rootIdentity) {}

  void run() {
    auto opened = Directory::open(root_);
    if (!opened) {
      // A link put in the root's place since it was judged.
      auto now = linkStatus(root_);
      error = now && now->kind == EntryKind::symlink ? Error{std::string(kSymlinkPackage), std::nullopt}
                                                     : std::move(opened.error());
      return;
    }
    Directory& dir = *opened;
    if (auto st = dir.status(); !st || st->identity != rootIdentity_) {
      error = st ? packageChanged(root_) : std::move(st.error());
      return;
    }
    directories.push_back({"", 0, 0, rootIdentity_});
    if (list(dir, 0, 0) && readIgnoreFile(dir)) walk(dir);
  }

  std::vector<PackageFile> files;
  // The directories that hold `files`, the root first.
  std::vector<WalkedDirectory> directories;
  std::optional<Error> error;
  // The sum of the sizes of `files`, within kMaxPackageBytes.
  std::uint64_t total() const { return total_; }

 private:
  // A directory the walk is in: its names left to take, and what to undo
  // when it is left.
  struct Level {
    std::vector<DirectoryEntry> entries;  // sorted
    std::size_t next = 0;
    std::size_t directory;    // in `directories`
    std::size_t filesBefore;  // the count of `files` when it was entered
    std::size_t pathBefore;   // the length of `relative_` in its parent
  };

  // Takes the entries of the directories in `levels_` in order, going down
  // and back up with `dir`; false once an error ends the walk.
  bool walk(Directory& dir) {
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.entries.size()) {
        if (!leave(dir)) return false;
        continue;
      }
      DirectoryEntry& e = level.entries[level.next++];
      const std::size_t here = relative_.size();
      if (here != 0) relative_ += '/';
      relative_ += e.name;
      std::optional<EntryStatus> st;
      std::optional<EntryKind> kind = e.kind;
      // The status without following links, where the listing did not
      // tell the kind.
      auto judgeKind = [&] {
        if (kind) return true;
        auto status = dir.entryStatus(e.name);
        if (!status) return fail(std::move(status.error()));
        st = *status;
        kind = st->kind;
        return true;
      };
      // An entry the ignore file leaves out is left before anything else
      // about it is looked at; its kind only when a pattern for
      // directories alone decides.
      if (ignore_) {
        const auto [asFile, asDirectory] = ignore_->judge(trail_, relative_);
        if (asFile != asDirectory && !judgeKind()) return false;
        if (asFile == asDirectory ? asFile : (*kind == EntryKind::directory ? asDirectory : asFile)) {
          relative_.resize(here);
          continue;
        }
      }
      if (!judgeKind()) return false;
      if (*kind == EntryKind::symlink) {
        return fail(Error{std::string(kSymlinkInPackage) + joinPath(dir.path(), e.name), std::nullopt});
      }
      if (e.name[0] == '.') {  // hidden, with everything below it
        relative_.resize(here);
        continue;
      }
      if (*kind == EntryKind::directory) {
        // `e` goes with the listing once the child's is pushed.
        if (!enter(dir, std::move(e.name), here)) return false;
        continue;
      }
      if (!addFile(dir, e.name, st)) return false;
      relative_.resize(here);
    }
    return true;
  }

  // Lists `dir`, the directory `directory`, to be walked next; `pathBefore`
  // is the length of its parent's path.
  bool list(const Directory& dir, std::size_t directory, std::size_t pathBefore) {
    auto listed = dir.list();
    if (!listed) return fail(std::move(listed.error()));
    std::vector<DirectoryEntry> entries = std::move(*listed);
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    levels_.push_back({std::move(entries), 0, directory, files.size(), pathBefore});
    return true;
  }

  // Goes down into the subdirectory `name` of `dir`, now at `relative_`,
  // which was `pathBefore` bytes long in `dir`.
  bool enter(Directory& dir, std::string name, std::size_t pathBefore) {
    // A file's name in the archive is stored in 16 bits: below a directory
    // this deep, no file could be packed. Refusing it here also bounds the
    // walk's depth, and so its memory, however deep the tree goes.
    if (relative_.size() > kMaxDirectoryPath) {
      return fail(Error{std::string(kTooDeep) + joinPath(dir.path(), name), std::nullopt});
    }
    FileIdentity identity;
    if (auto entered = enterChild(dir, name, std::nullopt, identity); !entered) return fail(std::move(entered.error()));
    const std::size_t parent = levels_.back().directory;
    directories.push_back({std::move(name), parent, directories[parent].depth + 1, identity});
    if (!list(dir, directories.size() - 1, pathBefore)) return false;
    trail_.enter();
    return true;
  }

  // Leaves the directory the walk is done with, up to the one it came from.
  bool leave(Directory& dir) {
    const Level& level = levels_.back();
    // No file below it: it and the directories below it, which come after
    // it, are not needed to read the files.
    if (level.directory != 0 && files.size() == level.filesBefore) directories.resize(level.directory);
    relative_.resize(level.pathBefore);
    levels_.pop_back();
    trail_.leave();
    if (levels_.empty()) return true;
    if (auto up = climb(dir, directories[levels_.back().directory].identity); !up) {
      return fail(std::move(up.error()));
    }
    return true;
  }

  // Takes the file `name` of `dir`, now at `relative_`, into the package.
  bool addFile(const Directory& dir, const std::string& name, std::optional<EntryStatus> st) {
    // The path rule judges the name before the name reaches the file
    // system: on Windows "con.tex" would open the console and "a." the
    // file "a".
    if (auto safe = safePath(relative_); !safe) return fail(std::move(safe.error()));
    if (!st) {
      auto status = dir.entryStatus(name);
      if (!status) return fail(std::move(status.error()));
      st = *status;
    }
    if (st->kind != EntryKind::regular) return fail(Error{std::string(kNotRegular), std::nullopt});
    // The total counts only files within the limits: the archive's buffer
    // is sized from it, and a sparse file may claim a terabyte.
    if (files.size() + 1 > kMaxPackageFiles || st->size > kMaxPackageFileBytes ||
        total_ + st->size > kMaxPackageBytes) {
      return fail(Error{std::string(kLimits), std::nullopt});
    }
    total_ += st->size;
    files.push_back({relative_, levels_.back().directory, st->size, st->identity});
    return true;
  }

  bool fail(Error e) {
    error = std::move(e);
    return false;
  }

  // Reads the ignore file at the root, `dir`, if the root's listing holds
  // one that is a regular file: anything else of that name is left to the
  // walk, as any hidden name is.
  bool readIgnoreFile(const Directory& dir) {
    const std::vector<DirectoryEntry>& entries = levels_.back().entries;
    auto found = std::lower_bound(entries.begin(), entries.end(), kIgnoreFileName,
                                  [](const DirectoryEntry& e, std::string_view name) { return e.name < name; });
    if (found == entries.end() || found->name != kIgnoreFileName) return true;
    if (found->kind && *found->kind != EntryKind::regular) return true;
    auto st = dir.entryStatus(kIgnoreFileName);
    if (!st) return fail(std::move(st.error()));
    if (st->kind != EntryKind::regular) return true;
    const std::string path = joinPath(dir.path(), kIgnoreFileName);
    auto tooLarge = [&] {
      return fail(Error{path + ": larger than " + std::to_string(kMaxIgnoreFileBytes / 1024) + " KiB", std::nullopt});
    };
    if (st->size > kMaxIgnoreFileBytes) return tooLarge();
    auto file = dir.openFile(kIgnoreFileName);
    if (!file) return fail(refused(dir, kIgnoreFileName, std::move(file.error())));
    auto opened = file->status();
    if (!opened) return fail(std::move(opened.error()));
    if (opened->kind != EntryKind::regular) return fail(Error{std::string(kNotRegular), std::nullopt});
    if (opened->identity != st->identity) return fail(packageChanged(path));
    std::string text;
    if (auto read = file->readCapped(kMaxIgnoreFileBytes, text); !read) return fail(std::move(read.error()));
    if (text.size() > kMaxIgnoreFileBytes) return tooLarge();
    auto rules = IgnoreRules::parse(text, path);
    if (!rules) return fail(std::move(rules.error()));
    if (!rules->empty()) {
      ignore_ = std::move(*rules);
      trail_ = ignore_->trail();
    }
    return true;
  }

  std::string root_;
  FileIdentity rootIdentity_;
  std::uint64_t total_ = 0;
  std::vector<Level> levels_;          // the directories the walk is in, the root first
  std::string relative_;               // the path below the root of the entry at hand
  std::optional<IgnoreRules> ignore_;  // from the root's ignore file, when it has patterns
  IgnoreRules::Trail trail_;           // where the walk stands in `ignore_`, a row per level
};

// A reader's place in the package's tree, moved from file to file through
// the directories the walk judged, down by name and up by "..", each one
// checked against the walk's: between the walk and the reading, an entry
// may have been swapped for a link, a FIFO or another file, and korvane
// must read neither a link's target nor wait on a pipe. Each reader holds
// one directory open, and one file while it reads it, however many files
// and however deep the tree.
class Cursor {
 public:
  Cursor(const std::string& root, const std::vector<WalkedDirectory>& directories)
      : root_(root), directories_(directories) {}

  Result<OpenFile> open(const PackageFile& file) {
    auto opened = moveAndOpen(file);
    if (!opened) {
      // Where a failed move left off is unknown: start again from the root.
      dir_.reset();
      at_ = 0;
    }
    return opened;
  }

 private:
  Result<OpenFile> moveAndOpen(const PackageFile& file) {
    if (!dir_) {
      dir_ = TRY(Directory::open(root_));
      if (TRY(dir_->status()).identity != directories_[0].identity) return std::unexpected(packageChanged(root_));
      at_ = 0;
    }
    // Up to the nearest directory that holds both, then down to the file's.
    std::size_t target = file.directory;
    down_.clear();
    while (directories_[target].depth > directories_[at_].depth) {
      down_.push_back(target);
      target = directories_[target].parent;
    }
    while (directories_[at_].depth > directories_[target].depth) TRY(up());
    while (at_ != target) {
      TRY(up());
      down_.push_back(target);
      target = directories_[target].parent;
    }
    for (std::size_t i = down_.size(); i-- > 0;) {
      const WalkedDirectory& next = directories_[down_[i]];
      FileIdentity identity;
      TRY(enterChild(*dir_, next.name, next.identity, identity));
      at_ = down_[i];
    }
    std::string_view name = file.leaf();
    auto opened = dir_->openFile(name);
    if (!opened) return std::unexpected(refused(*dir_, name, std::move(opened.error())));
    EntryStatus st = TRY(opened->status());
    if (st.kind != EntryKind::regular) return std::unexpected(Error{std::string(kNotRegular), std::nullopt});
    if (st.identity != file.identity) return std::unexpected(packageChanged(opened->path()));
    return std::move(*opened);
  }

  Status up() {
    at_ = directories_[at_].parent;
    return climb(*dir_, directories_[at_].identity);
  }

  const std::string& root_;
  const std::vector<WalkedDirectory>& directories_;
  std::optional<Directory> dir_;
  std::size_t at_ = 0;             // where `dir_` is, among the walk's directories
  std::vector<std::size_t> down_;  // the way down to the next file's directory, reused
};

// Reads and compresses the walk's files on every core and writes them into
// the archive at the end of `out` in walk order; the archive's bytes are the
// same whatever the number of threads. The largest files are taken first,
// so that one big file does not leave the other cores idle at the end.
// Without `out` nothing is compressed; with `hashed` each file's size as
// read and its SHA-256 go there, in walk order.
Status buildArchive(const std::string& root, const Walk& walk, std::string* out, std::vector<PackedFile>* hashed,
                    Progress* progress) {
  const std::vector<PackageFile>& files = walk.files;
  struct Job {
    std::optional<ZipEntry> entry;
    std::optional<Digest> digest;
    std::uint64_t bytes = 0;
    std::optional<Error> error;
    bool done = false;
  };
  std::vector<Job> jobs(files.size());
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return files[a].size != files[b].size ? files[a].size > files[b].size : a < b;
  });
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;  // position in `order` of the next file a worker takes
  bool stop = false;

  // Takes the next file and packs it; false when none is left. Called with
  // `lock` held, which it lets go while it reads and compresses.
  std::string callerData;  // the calling thread's read buffer, reused
  Cursor callerCursor(root, walk.directories);
  Compressor callerCompressor;
  auto packOne = [&](std::unique_lock<std::mutex>& lock, std::string& data, Cursor& cursor, Compressor& compressor) {
    if (stop || next >= order.size()) return false;
    std::size_t i = order[next++];
    lock.unlock();
    Job job;
    // A failed allocation is this file's error: thrown on a worker thread,
    // it would end the process, and the file's turn would never come.
    try {
      if (auto file = cursor.open(files[i]); !file) {
        job.error = std::move(file.error());
      } else if (auto read = file->readCapped(kMaxPackageFileBytes, data); !read) {
        job.error = std::move(read.error());
      } else if (data.size() > kMaxPackageFileBytes) {
        job.error = Error{std::string(kFileGrew), std::nullopt};
      } else {
        job.bytes = data.size();
        if (hashed != nullptr) job.digest = sha256(data);
        if (out != nullptr) job.entry = deflateEntry(compressor, files[i].name, data);
      }
    } catch (const std::bad_alloc&) {
      job.entry.reset();
      job.error = Error{std::string(kOutOfMemory), std::nullopt};
    }
    if (progress != nullptr) progress->add(files[i].size);
    lock.lock();
    job.done = true;
    jobs[i] = std::move(job);
    changed.notify_all();
    return true;
  };
  auto work = [&] {
    std::string data;  // each worker's read buffer, reused
    Cursor cursor(root, walk.directories);
    Compressor compressor;  // each worker's own, freed as it ends
    std::unique_lock lock(mutex);
    while (packOne(lock, data, cursor, compressor)) {
    }
  };
  WorkerPool workers(workerCount(files.size()), work);

  std::string none;
  std::string& archive = out != nullptr ? *out : none;
  const std::size_t start = archive.size();
  ZipWriter writer(archive);
  std::optional<Error> failure;
  for (std::size_t i = 0; i < files.size() && !failure; ++i) {
    std::unique_lock lock(mutex);
    // The calling thread packs files too while it waits, so that the
    // archive is finished even when no worker thread could be made.
    while (!jobs[i].done) {
      if (!packOne(lock, callerData, callerCursor, callerCompressor)) changed.wait(lock, [&] { return jobs[i].done; });
    }
    Job job = std::move(jobs[i]);
    if (job.error) {
      failure = std::move(job.error);
      stop = true;
    }
    lock.unlock();
    if (hashed != nullptr && job.digest) hashed->push_back({files[i].name, job.bytes, *job.digest});
    if (job.entry) {
      // The writer's own refusal, such as a name its field cannot hold.
      if (auto added = writer.add(*job.entry); !added) {
        failure = std::move(added.error());
        lock.lock();
        stop = true;
      }
    }
  }
  workers.join();
  if (failure) {
    archive.resize(start);
    return std::unexpected(std::move(*failure));
  }
  if (out == nullptr) return {};
  if (auto finished = writer.finish(); !finished) {
    archive.resize(start);
    return std::unexpected(std::move(finished.error()));
  }
  return {};
}

// The package of the directory at `path`, whose status is `st`, at the end
// of `out` when it is given, and its files with their digests in `hashed`
// when that is given. On failure `out` is left as it was.
Status packTree(const std::string& path, const EntryStatus& st, std::string* out, std::vector<PackedFile>* hashed,
                Progress* progress) {
  std::string root = std::filesystem::path(path).lexically_normal().string();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  Walk walk(root, st.identity);
  walk.run();
  if (packageHook()) packageHook()();
  // Room for the whole archive at once: the files' sizes, what Deflate may
  // add to data that does not compress, and the headers. The walk's total
  // has passed the limits, so the room is bounded too.
  std::string none;
  std::string& archive = out != nullptr ? *out : none;
  const std::size_t start = archive.size();
  if (out != nullptr) archive.reserve(start + walk.total() + walk.total() / 64 + 256 * (walk.files.size() + 1));
  if (hashed != nullptr) hashed->reserve(walk.files.size());
  // Files before an error are still read, so that their errors, which come
  // earlier in the walk, are the ones reported.
  if (progress != nullptr) progress->begin(Stage::packing, walk.total());
  TRY(buildArchive(root, walk, out, hashed, progress));
  if (walk.error) {
    archive.resize(start);
    return std::unexpected(std::move(*walk.error));
  }
  if (archive.size() - start > kMaxPackageBytes) {
    archive.resize(start);
    return fail(std::string(kArchiveTooLarge));
  }
  return {};
}

// The status of a directory package's root: a link or anything but a
// directory is refused as a package of its own would be.
Result<EntryStatus> treeStatus(const std::string& path) {
  const EntryStatus st = TRY(linkStatus(path));
  if (st.kind == EntryKind::symlink) return fail(std::string(kSymlinkPackage));
  if (st.kind != EntryKind::directory) return fail(std::string(kNotDirectory));
  return st;
}

std::string randomBoundary() {
  unsigned char bytes[30];
  if (!randomBytes(bytes, sizeof bytes)) {
    std::random_device source;
    for (auto& b : bytes) b = static_cast<unsigned char>(source());
  }
  return hexText(bytes, sizeof bytes);
}

std::string escapeQuotes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

Result<std::string> packageBytes(const std::string& path) {
  std::string out;
  TRY(appendPackage(path, out));
  return out;
}

void setPackageHookForTesting(std::function<void()> hook) {
  packageHook() = std::move(hook);
}

Status appendPackage(const std::string& path, std::string& out, Progress* progress) {
  const EntryStatus st = TRY(linkStatus(path));
  if (st.kind == EntryKind::symlink) return fail(std::string(kSymlinkPackage));
  if (st.kind == EntryKind::regular) {
    if (st.size > kMaxPackageBytes) return fail(std::string(kZipTooLarge));
    if (packageHook()) packageHook()();
    // Read what was judged: a link or a FIFO put in its place since is
    // refused, not followed or waited on.
    auto file = OpenFile::open(path);
    if (!file) {
      auto now = linkStatus(path);
      if (now && now->kind == EntryKind::symlink) return fail(std::string(kSymlinkPackage));
      return std::unexpected(std::move(file.error()));
    }
    const EntryStatus opened = TRY(file->status());
    if (opened.kind != EntryKind::regular) return fail(std::string(kNotPackage));
    if (opened.identity != st.identity) return fail(std::string(kChanged) + path);
    // Read one byte past the limit: a file that grew since its status was
    // taken is still held to it.
    if (progress != nullptr) progress->begin(Stage::packing, st.size);
    std::string data;
    TRY(file->readCapped(kMaxPackageBytes, data));
    if (progress != nullptr) progress->add(data.size());
    if (data.size() > kMaxPackageBytes) return fail(std::string(kZipTooLarge));
    out += data;
    return {};
  }
  if (st.kind != EntryKind::directory) return fail(std::string(kNotPackage));
  return packTree(path, st, &out, nullptr, progress);
}

Result<PackedDirectory> packDirectory(const std::string& path, Progress* progress) {
  const EntryStatus st = TRY(treeStatus(path));
  PackedDirectory packed;
  TRY(packTree(path, st, &packed.zip, &packed.files, progress));
  return packed;
}

Result<std::vector<PackedFile>> hashDirectory(const std::string& path, Progress* progress) {
  const EntryStatus st = TRY(treeStatus(path));
  std::vector<PackedFile> files;
  TRY(packTree(path, st, nullptr, &files, progress));
  return files;
}

std::string combinedHash(const std::vector<PackedFile>& files) {
  std::vector<const PackedFile*> byPath;
  byPath.reserve(files.size());
  for (const PackedFile& f : files) byPath.push_back(&f);
  std::sort(byPath.begin(), byPath.end(), [](const PackedFile* a, const PackedFile* b) { return a->path < b->path; });
  CombinedHash combined;
  for (const PackedFile* f : byPath) combined.add(f->path, f->sha256);
  return combined.hex();
}

Result<Form> multipartBody(const std::string& path, const std::map<std::string, std::string>& fields,
                           Progress* progress) {
  // The package is built in place after the text parts, so that the body is
  // never copied; nothing of it leaves before the package has passed.
  std::string boundary = randomBoundary();
  Form form;
  bool first = true;
  auto beginPart = [&] {
    form.body += first ? "--" : "\r\n--";
    form.body += boundary;
    form.body += "\r\n";
    first = false;
  };
  for (const auto& [name, value] : fields) {
    beginPart();
    form.body += "Content-Disposition: form-data; name=\"" + escapeQuotes(name) + "\"\r\n\r\n";
    form.body += value;
  }
  beginPart();
  form.body += "Content-Disposition: form-data; name=\"bundle\"; filename=\"work.zip\"\r\n";
  form.body += "Content-Type: application/octet-stream\r\n\r\n";
  TRY(appendPackage(path, form.body, progress));
  form.body += "\r\n--" + boundary + "--\r\n";
  form.contentType = "multipart/form-data; boundary=" + boundary;
  return form;
}

}  // namespace korvane
