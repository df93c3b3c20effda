#include "cli/snapshot/package.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "cli/os/directory.h"
#include "cli/os/file.h"
#include "cli/os/sha256.h"
#include "cli/snapshot/package_tree.h"
#include "cli/snapshot/path_clash.h"
#include "cli/snapshot/verify.h"
#include "cli/snapshot/zip_writer.h"
#include "cli/util/worker_pool.h"

namespace korvane {

namespace {

constexpr std::string_view kZipTooLarge = "ZIP exceeds 32 MiB";
constexpr std::string_view kNotPackage = "Expected ZIP file or prepared work directory";
constexpr std::string_view kNotDirectory = "Expected prepared work directory";
constexpr std::string_view kFileGrew = "File grew beyond size limit";
constexpr std::string_view kArchiveTooLarge = "Compressed package exceeds 32 MiB";

std::function<void()>& packageHook() {
  static std::function<void()> hook;
  return hook;
}

// Reads and compresses the walk's files on every core and writes them into
// the archive at the end of `out` in walk order; the archive's bytes are the
// same whatever the number of threads. The largest files are taken first,
// so that one big file does not leave the other cores idle at the end.
// Without `out` nothing is compressed; with `hashed` each file's size as
// read and its SHA-256 go there, in walk order.
Status buildArchive(const std::string& root, const PackageTree& walk, std::string* out, std::vector<PackedFile>* hashed,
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
        if (hashed != nullptr) {
          if (auto digest = sha256(data)) {
            job.digest = *digest;
          } else {
            job.error = std::move(digest.error());
          }
        }
        if (out != nullptr && !job.error) job.entry = deflateEntry(compressor, files[i].name, data);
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
  WorkerPool workers(files.size(), work);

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

// Whether a directory's files whose paths clash (path_clash.h) are
// refused: by pack and status, which tell what the service would refuse,
// but not on the way to the service, which has always judged them itself.
enum class Clashes { sent, refused };

// Ends the walk's files at the first that clashes with one before it, with
// the clash as the walk's error: the files before it are still read, so
// that their errors, which come earlier in the walk, are the ones told.
void refuseClashes(PackageTree& walk) {
  PathClashes clashes;
  for (std::size_t i = 0; i < walk.files.size(); ++i) {
    auto clash = clashes.add(walk.files[i].name);
    if (!clash) continue;
    walk.error = packageClash(*clash, walk.files[clash->file].name, walk.files[clash->other].name);
    for (std::size_t j = i; j < walk.files.size(); ++j) walk.total -= walk.files[j].size;
    walk.files.resize(i);
    return;
  }
}

// The package of the directory at `path`, whose status is `st`, at the end
// of `out` when it is given, its files with their digests in `hashed` and
// what it leaves out in `leftOut` (and how many more past the listing's
// limits in `leftOutUnlisted`) when those are given. On failure `out` is
// left as it was.
Status packTree(const std::string& path, const EntryStatus& st, std::string* out, std::vector<PackedFile>* hashed,
                std::vector<LeftOut>* leftOut, std::uint64_t* leftOutUnlisted, Progress* progress,
                LimitMessages messages = LimitMessages::group, Clashes clashes = Clashes::sent) {
  std::string root = std::filesystem::path(path).lexically_normal().string();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  PackageTree walk = walkPackage(root, st.identity, leftOut != nullptr, messages);
  if (clashes == Clashes::refused) refuseClashes(walk);
  if (packageHook()) packageHook()();
  // Room for the whole archive at once: the files' sizes, what Deflate may
  // add to data that does not compress, and the headers. The walk's total
  // has passed the limits, so the room is bounded too.
  std::string none;
  std::string& archive = out != nullptr ? *out : none;
  const std::size_t start = archive.size();
  if (out != nullptr) archive.reserve(start + walk.total + walk.total / 64 + 256 * (walk.files.size() + 1));
  if (hashed != nullptr) hashed->reserve(walk.files.size());
  // Files before an error are still read, so that their errors, which come
  // earlier in the walk, are the ones reported.
  if (progress != nullptr) progress->begin(Stage::packing, walk.total);
  TRY(buildArchive(root, walk, out, hashed, progress));
  if (walk.error) {
    archive.resize(start);
    return std::unexpected(std::move(*walk.error));
  }
  if (archive.size() - start > kMaxPackageBytes) {
    archive.resize(start);
    return fail(std::string(kArchiveTooLarge));
  }
  if (leftOut != nullptr) *leftOut = std::move(walk.leftOut);
  if (leftOutUnlisted != nullptr) *leftOutUnlisted = walk.leftOutUnlisted;
  return {};
}

// The ZIP file at `path`, whose status is `st`, within 32 MiB; its bytes
// unchanged.
Result<std::string> readZipFile(const std::string& path, const EntryStatus& st, Progress* progress) {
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
  if (opened.identity != st.identity) return std::unexpected(packageChanged(path));
  // Read one byte past the limit: a file that grew since its status was
  // taken is still held to it.
  if (progress != nullptr) progress->begin(Stage::packing, st.size);
  std::string data;
  TRY(file->readCapped(kMaxPackageBytes, data));
  if (progress != nullptr) progress->add(data.size());
  if (data.size() > kMaxPackageBytes) return fail(std::string(kZipTooLarge));
  return data;
}

// The status of a package named for pack or status: a link is refused, and
// so is anything but a ZIP file or a directory.
Result<EntryStatus> packageStatus(const std::string& path) {
  const EntryStatus st = TRY(linkStatus(path));
  if (st.kind == EntryKind::symlink) return fail(std::string(kSymlinkPackage));
  if (st.kind != EntryKind::regular && st.kind != EntryKind::directory) return fail(std::string(kNotPackage));
  return st;
}

// The status of a directory package's root: a link or anything but a
// directory is refused as a package of its own would be.
Result<EntryStatus> treeStatus(const std::string& path) {
  const EntryStatus st = TRY(linkStatus(path));
  if (st.kind == EntryKind::symlink) return fail(std::string(kSymlinkPackage));
  if (st.kind != EntryKind::directory) return fail(std::string(kNotDirectory));
  return st;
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
    out += TRY(readZipFile(path, st, progress));
    return {};
  }
  if (st.kind != EntryKind::directory) return fail(std::string(kNotPackage));
  return packTree(path, st, &out, nullptr, nullptr, nullptr, progress);
}

Result<PackedDirectory> packDirectory(const std::string& path, Progress* progress, LimitMessages messages) {
  const EntryStatus st = TRY(treeStatus(path));
  PackedDirectory packed;
  TRY(packTree(path, st, &packed.zip, &packed.files, &packed.leftOut, &packed.leftOutUnlisted, progress, messages,
               Clashes::refused));
  return packed;
}

Result<PackedDirectory> packPackage(const std::string& path, Progress* progress) {
  const EntryStatus st = TRY(packageStatus(path));
  if (st.kind == EntryKind::directory) return packDirectory(path, progress, LimitMessages::explained);
  PackedDirectory packed;
  packed.zipFile = true;
  packed.zip = TRY(readZipFile(path, st, progress));
  ZipPackage entries = TRY(zipPackageFiles(packed.zip, progress));
  packed.files = std::move(entries.files);
  packed.folders = std::move(entries.folders);
  return packed;
}

Result<PackedDirectory> hashPackage(const std::string& path, Progress* progress) {
  const EntryStatus st = TRY(packageStatus(path));
  PackedDirectory hashed;
  if (st.kind == EntryKind::directory) {
    hashed.files = TRY(hashDirectory(path, progress));
    return hashed;
  }
  hashed.zipFile = true;
  ZipPackage entries = TRY(zipPackageFiles(TRY(readZipFile(path, st, progress)), progress));
  hashed.files = std::move(entries.files);
  hashed.folders = std::move(entries.folders);
  return hashed;
}

Error tooManyFiles(std::uint64_t count) {
  return Error{"Package has " + std::to_string(count) + " files (at most " + std::to_string(kMaxPackageFiles) + ")",
               std::nullopt};
}

Error fileTooLarge(std::string_view path, std::uint64_t bytes) {
  return Error{std::string(path) + " is " + std::to_string(bytes) + " bytes (at most " +
                   std::to_string(kMaxPackageFileBytes >> 20) + " MiB)",
               std::nullopt};
}

Error filesTooLarge(std::uint64_t total) {
  return Error{"Package files total " + std::to_string(total) + " bytes (at most " +
                   std::to_string(kMaxPackageBytes >> 20) + " MiB)",
               std::nullopt};
}

Result<std::vector<PackedFile>> hashDirectory(const std::string& path, Progress* progress) {
  const EntryStatus st = TRY(treeStatus(path));
  std::vector<PackedFile> files;
  TRY(packTree(path, st, nullptr, &files, nullptr, nullptr, progress, LimitMessages::group, Clashes::refused));
  return files;
}

}  // namespace korvane
