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

#include "cli/snapshot/safe_path.h"
#include "cli/snapshot/zip_writer.h"
#include "cli/util/file.h"
#include "cli/util/hex.h"
#include "cli/util/random.h"
#include "cli/util/tree.h"
#include "cli/util/worker_pool.h"

namespace korvane {

namespace {

constexpr std::string_view kSymlinkPackage = "Symlink packages are not supported";
constexpr std::string_view kZipTooLarge = "ZIP exceeds 32 MiB";
constexpr std::string_view kNotPackage = "Expected ZIP file or prepared work directory";
constexpr std::string_view kSymlinkInPackage = "Symlink in package: ";
constexpr std::string_view kNotRegular = "Only regular files may be packaged";
constexpr std::string_view kLimits = "Package exceeds file/count/expanded-size limits";
constexpr std::string_view kFileGrew = "File grew beyond size limit";
constexpr std::string_view kArchiveTooLarge = "Compressed package exceeds 32 MiB";
constexpr std::string_view kChanged = "Package changed while packing: ";

// A file of the package, found by the walk.
struct PackageFile {
  std::string name;  // in the archive, and below the root
  std::uint64_t size;
  FileIdentity identity;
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

// Opens the child directory `name` of `dir`; `expected` is the identity the
// walk saw, or none when the walk itself is judging it.
Result<Directory> openChild(const Directory& dir, std::string_view name, std::optional<FileIdentity> expected,
                            FileIdentity& identity) {
  auto child = dir.openDirectory(name);
  if (!child) return std::unexpected(refused(dir, name, std::move(child.error())));
  identity = TRY(child->status()).identity;
  if (expected && identity != *expected) return std::unexpected(packageChanged(child->path()));
  return std::move(*child);
}

// Goes back up from `dir` to the directory it was entered from, which must
// still be the one the walk left: a tree moved meanwhile is not followed.
Status climb(Directory& dir, FileIdentity expected) {
  Directory parent = TRY(dir.openParent());
  if (TRY(parent.status()).identity != expected) return std::unexpected(packageChanged(parent.path()));
  dir = std::move(parent);
  return {};
}

// The walk over the directory: every regular file that is not hidden, in
// order, each directory's names sorted byte-wise and a subdirectory's
// contents right after it. It stops at the first error, keeping the files
// before it, so that an error of reading an earlier file still comes first.
//
// Only the directory being listed is open: the walk goes down into a
// subdirectory and comes back up through "..", so however deep the tree,
// it holds no more than three descriptors.
class Walk {
 public:
  Walk(std::string root, FileIdentity rootIdentity) : root_(std::move(root)), rootIdentity_(rootIdentity) {}

  void run() {
    auto dir = Directory::open(root_);
    if (!dir) {
      // A link put in the root's place since it was judged.
      auto now = linkStatus(root_);
      error = now && now->kind == EntryKind::symlink ? Error{std::string(kSymlinkPackage), std::nullopt}
                                                     : std::move(dir.error());
      return;
    }
    if (auto st = dir->status(); !st || st->identity != rootIdentity_) {
      error = st ? packageChanged(root_) : std::move(st.error());
      return;
    }
    directories[""] = rootIdentity_;
    visit(*dir, "", rootIdentity_);
  }

  std::vector<PackageFile> files;
  // The identity of every directory entered, by its path below the root.
  std::map<std::string, FileIdentity> directories;
  std::optional<Error> error;
  // The sum of the sizes of `files`, within kMaxPackageBytes.
  std::uint64_t total() const { return total_; }

 private:
  // Returns false once an error ends the walk. `dir` is the directory at
  // `relative`, whose identity is `self`; it is that directory again on
  // return.
  bool visit(Directory& dir, const std::string& relative, FileIdentity self) {
    auto listed = dir.list();
    if (!listed) return fail(std::move(listed.error()));
    std::vector<DirectoryEntry> entries = std::move(*listed);
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });

    for (const DirectoryEntry& e : entries) {
      std::string name = relative.empty() ? e.name : relative + "/" + e.name;
      std::optional<EntryStatus> st;
      EntryKind kind;
      if (e.kind) {
        kind = *e.kind;
      } else {
        // The listing did not say; the status without following links does.
        auto status = dir.entryStatus(e.name);
        if (!status) return fail(std::move(status.error()));
        st = *status;
        kind = st->kind;
      }
      if (kind == EntryKind::symlink) {
        return fail(Error{std::string(kSymlinkInPackage) + joinPath(dir.path(), e.name), std::nullopt});
      }
      if (e.name[0] == '.') continue;  // hidden, with everything below it
      if (kind == EntryKind::directory) {
        FileIdentity identity;
        auto child = openChild(dir, e.name, std::nullopt, identity);
        if (!child) return fail(std::move(child.error()));
        directories[name] = identity;
        dir = std::move(*child);
        if (!visit(dir, name, identity)) return false;
        if (auto up = climb(dir, self); !up) return fail(std::move(up.error()));
        continue;
      }
      // The path rule judges the name before the name reaches the file
      // system: on Windows "con.tex" would open the console and "a." the
      // file "a".
      if (auto safe = safePath(name); !safe) return fail(std::move(safe.error()));
      if (!st) {
        auto status = dir.entryStatus(e.name);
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
      files.push_back({name, st->size, st->identity});
    }
    return true;
  }

  bool fail(Error e) {
    error = std::move(e);
    return false;
  }

  std::string root_;
  FileIdentity rootIdentity_;
  std::uint64_t total_ = 0;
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
  Cursor(const std::string& root, const std::map<std::string, FileIdentity>& directories)
      : root_(root), directories_(directories) {}

  Result<OpenFile> open(const PackageFile& file) {
    auto opened = moveAndOpen(file);
    if (!opened) {
      // Where a failed move left off is unknown: start again from the root.
      dir_.reset();
      at_.clear();
    }
    return opened;
  }

 private:
  Result<OpenFile> moveAndOpen(const PackageFile& file) {
    std::vector<std::string_view> parts;
    std::string_view name = file.name;
    for (std::size_t slash; (slash = name.find('/')) != std::string_view::npos; name.remove_prefix(slash + 1)) {
      parts.push_back(name.substr(0, slash));
    }
    if (!dir_) {
      dir_ = TRY(Directory::open(root_));
      if (TRY(dir_->status()).identity != directories_.at("")) return std::unexpected(packageChanged(root_));
    }
    std::size_t common = 0;
    while (common < at_.size() && common < parts.size() && at_[common] == parts[common]) ++common;
    while (at_.size() > common) {
      at_.pop_back();
      TRY(climb(*dir_, identityHere()));
    }
    while (at_.size() < parts.size()) {
      at_.emplace_back(parts[at_.size()]);
      FileIdentity identity;
      dir_ = TRY(openChild(*dir_, at_.back(), identityHere(), identity));
    }
    auto opened = dir_->openFile(name);
    if (!opened) return std::unexpected(refused(*dir_, name, std::move(opened.error())));
    EntryStatus st = TRY(opened->status());
    if (st.kind != EntryKind::regular) return std::unexpected(Error{std::string(kNotRegular), std::nullopt});
    if (st.identity != file.identity) return std::unexpected(packageChanged(opened->path()));
    return std::move(*opened);
  }

  // The walk's identity of the directory at `at_`, which the walk entered.
  FileIdentity identityHere() const {
    std::string relative;
    for (const std::string& part : at_) relative += (relative.empty() ? "" : "/") + part;
    return directories_.at(relative);
  }

  const std::string& root_;
  const std::map<std::string, FileIdentity>& directories_;
  std::optional<Directory> dir_;
  std::vector<std::string> at_;  // the path of `dir_` below the root
};

// Reads and compresses the walk's files on every core and writes them into
// the archive in walk order; the archive's bytes are the same whatever the
// number of threads. The largest files are taken first, so that one big
// file does not leave the other cores idle at the end.
Status buildArchive(const std::string& root, const Walk& walk, std::string& out, Progress* progress) {
  const std::vector<PackageFile>& files = walk.files;
  struct Job {
    std::optional<ZipEntry> entry;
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
        job.entry = deflateEntry(compressor, files[i].name, data);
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

  const std::size_t start = out.size();
  ZipWriter writer(out);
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
    out.resize(start);
    return std::unexpected(std::move(*failure));
  }
  if (auto finished = writer.finish(); !finished) {
    out.resize(start);
    return std::unexpected(std::move(finished.error()));
  }
  return {};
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

  std::string root = std::filesystem::path(path).lexically_normal().string();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  Walk walk(root, st.identity);
  walk.run();
  if (packageHook()) packageHook()();
  // Room for the whole archive at once: the files' sizes, what Deflate may
  // add to data that does not compress, and the headers. The walk's total
  // has passed the limits, so the room is bounded too.
  const std::size_t start = out.size();
  out.reserve(start + walk.total() + walk.total() / 64 + 256 * (walk.files.size() + 1));
  // Files before an error are still read, so that their errors, which come
  // earlier in the walk, are the ones reported.
  if (progress != nullptr) progress->begin(Stage::packing, walk.total());
  TRY(buildArchive(root, walk, out, progress));
  if (walk.error) {
    out.resize(start);
    return std::unexpected(std::move(*walk.error));
  }
  if (out.size() - start > kMaxPackageBytes) {
    out.resize(start);
    return fail(std::string(kArchiveTooLarge));
  }
  return {};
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
