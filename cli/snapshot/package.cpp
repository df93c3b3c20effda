#include "cli/snapshot/package.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "cli/snapshot/safe_path.h"
#include "cli/snapshot/zip_writer.h"
#include "cli/util/file.h"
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

// A file of the package, found by the walk.
struct PackageFile {
  std::string path;  // on disk
  std::string name;  // in the archive
  std::uint64_t size;
};

// The walk over the directory: every regular file that is not hidden, in
// order, each directory's names sorted byte-wise and a subdirectory's
// contents right after it. It stops at the first error, keeping the files
// before it, so that an error of reading an earlier file still comes first.
class Walk {
 public:
  explicit Walk(std::string root) : root_(std::move(root)) {}

  void run() { visit(root_, ""); }

  std::vector<PackageFile> files;
  std::optional<Error> error;
  // The sum of the sizes of `files`, within kMaxPackageBytes.
  std::uint64_t total() const { return total_; }

 private:
  // Returns false once an error ends the walk.
  bool visit(const std::string& dir, const std::string& relative) {
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) {
      error = osError("open", dir, errno);
      return false;
    }
    struct Entry {
      std::string name;
      unsigned char type;
    };
    std::vector<Entry> entries;
    errno = 0;
    while (dirent* d = ::readdir(handle)) {
      std::string name = d->d_name;
      if (name != "." && name != "..") entries.push_back({name, d->d_type});
    }
    int readError = errno;
    ::closedir(handle);
    if (readError != 0) {
      error = osError("readdir", dir, readError);
      return false;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    for (const Entry& e : entries) {
      std::string path = joinPath(dir, e.name);
      std::string name = relative.empty() ? e.name : relative + "/" + e.name;
      struct stat st {};
      bool haveStatus = false;
      unsigned char type = e.type;
      if (type == DT_UNKNOWN) {
        // The listing did not say; the status without following links does.
        if (::lstat(path.c_str(), &st) != 0) {
          error = osError("lstat", path, errno);
          return false;
        }
        haveStatus = true;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (type == DT_LNK) {
        error = Error{std::string(kSymlinkInPackage) + path, std::nullopt};
        return false;
      }
      if (e.name[0] == '.') continue;  // hidden, with everything below it
      if (type == DT_DIR) {
        if (!visit(path, name)) return false;
        continue;
      }
      if (!haveStatus && ::lstat(path.c_str(), &st) != 0) {
        error = osError("lstat", path, errno);
        return false;
      }
      if (!S_ISREG(st.st_mode)) {
        error = Error{std::string(kNotRegular), std::nullopt};
        return false;
      }
      // The total counts only files within the limits: the archive's buffer
      // is sized from it, and a sparse file may claim a terabyte.
      const auto size = static_cast<std::uint64_t>(st.st_size);
      if (files.size() + 1 > kMaxPackageFiles || size > kMaxPackageFileBytes || total_ + size > kMaxPackageBytes) {
        error = Error{std::string(kLimits), std::nullopt};
        return false;
      }
      total_ += size;
      if (auto safe = safePath(name); !safe) {
        error = std::move(safe.error());
        return false;
      }
      files.push_back({path, name, size});
    }
    return true;
  }

  std::string root_;
  std::uint64_t total_ = 0;
};

// Reads and compresses the walk's files on every core and writes them into
// the archive in walk order; the archive's bytes are the same whatever the
// number of threads. The largest files are taken first, so that one big
// file does not leave the other cores idle at the end.
Status buildArchive(const std::vector<PackageFile>& files, std::string& out) {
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
  auto packOne = [&](std::unique_lock<std::mutex>& lock, std::string& data) {
    if (stop || next >= order.size()) return false;
    std::size_t i = order[next++];
    lock.unlock();
    Job job;
    if (auto read = readFileCapped(files[i].path, kMaxPackageFileBytes, data); !read) {
      job.error = std::move(read.error());
    } else if (data.size() > kMaxPackageFileBytes) {
      job.error = Error{std::string(kFileGrew), std::nullopt};
    } else {
      job.entry = deflateEntry(files[i].name, data);
    }
    lock.lock();
    job.done = true;
    jobs[i] = std::move(job);
    changed.notify_all();
    return true;
  };
  auto work = [&] {
    std::string data;  // each worker's read buffer, reused
    std::unique_lock lock(mutex);
    while (packOne(lock, data)) {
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
      if (!packOne(lock, callerData)) changed.wait(lock, [&] { return jobs[i].done; });
    }
    Job job = std::move(jobs[i]);
    if (job.error) {
      failure = std::move(job.error);
      stop = true;
    }
    lock.unlock();
    if (job.entry) writer.add(*job.entry);
  }
  workers.join();
  if (failure) {
    out.resize(start);
    return std::unexpected(std::move(*failure));
  }
  writer.finish();
  return {};
}

std::string randomBoundary() {
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device source;
    for (auto& b : bytes) b = static_cast<unsigned char>(source());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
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

Status appendPackage(const std::string& path, std::string& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(osError("lstat", path, errno));
  if (S_ISLNK(st.st_mode)) return fail(std::string(kSymlinkPackage));
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPackageBytes) return fail(std::string(kZipTooLarge));
    // Read one byte past the limit: a file that grew since its status was
    // taken is still held to it.
    std::string data;
    TRY(readFileCapped(path, kMaxPackageBytes, data));
    if (data.size() > kMaxPackageBytes) return fail(std::string(kZipTooLarge));
    out += data;
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return fail(std::string(kNotPackage));

  std::string root = std::filesystem::path(path).lexically_normal().string();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  Walk walk(root);
  walk.run();
  // Room for the whole archive at once: the files' sizes, what Deflate may
  // add to data that does not compress, and the headers.
  const std::size_t start = out.size();
  out.reserve(start + walk.total() + walk.total() / 64 + 256 * (walk.files.size() + 1));
  // Files before a walk error are still read, so that their errors, which
  // come earlier in the walk, are the ones reported.
  TRY(buildArchive(walk.files, out));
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

Result<Form> multipartBody(const std::string& path, const std::map<std::string, std::string>& fields) {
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
  TRY(appendPackage(path, form.body));
  form.body += "\r\n--" + boundary + "--\r\n";
  form.contentType = "multipart/form-data; boundary=" + boundary;
  return form;
}

}  // namespace korvane
