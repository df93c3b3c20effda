#include "cli/snapshot/package_tree.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "cli/client/session_file.h"
#include "cli/os/file.h"
#include "cli/snapshot/ignore.h"
#include "cli/snapshot/package.h"
#include "cli/snapshot/safe_path.h"
#include "cli/snapshot/zip_writer.h"

namespace korvane {

namespace {

constexpr std::string_view kSymlinkInPackage = "Symlink in package: ";
constexpr std::string_view kNotRegular = "Only regular files may be packaged";
constexpr std::string_view kLimits = "Package exceeds file/count/expanded-size limits";
constexpr std::string_view kChanged = "Package changed while packing: ";
constexpr std::string_view kTooDeep = "Directory too deep to package (a path in a ZIP holds at most 65535 bytes): ";
constexpr std::string_view kNotRegularFile = ": not a regular file";

// The longest path below the root of a directory that can still hold a
// file: the file's name in the archive adds a slash and at least a byte.
constexpr std::size_t kMaxDirectoryPath = kMaxZipNameBytes - 2;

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

// The walk (see PackageTree). Only the directory being listed is open: the walk goes down into a
// subdirectory and comes back up through "..", so however deep the tree,
// it holds no more than three descriptors. It is a loop over a stack of
// the directories it is in, not a recursion, and keeps one path below the
// root, grown and shrunk in place: its memory is the listings of those
// directories, the files it found and the directories that hold them,
// with ignore files the trail's row for each directory it is in, and, when
// asked for, one entry for each name it left out (none for what is below a
// left-out folder, which it never opens).
class Walk {
 public:
  Walk(std::string root, FileIdentity rootIdentity, bool listLeftOut, LimitMessages messages)
      : root_(std::move(root)), rootIdentity_(rootIdentity), listLeftOut_(listLeftOut), messages_(messages) {}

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
    if (list(dir, 0, 0) && readUserIgnoreFile() && readIgnoreFile(dir)) {
      if (!rules_.empty()) {
        ignore_ = std::move(rules_);
        trail_ = ignore_->trail();
      }
      walk(dir);
    }
  }

  // A walk that went past a limit and met no other error ends with the
  // limit's message. Another error it met on the way is told instead: the
  // figure could not be counted whole.
  void tellLimits() {
    if (past_ == Past::none || error) return;
    error = past_ == Past::count ? tooManyFiles(pastCount_) : filesTooLarge(pastTotal_);
  }

  std::vector<PackageFile> files;
  // The directories that hold `files`, the root first.
  std::vector<WalkedDirectory> directories;
  std::optional<Error> error;
  // The sum of the sizes of `files`, within kMaxPackageBytes.
  std::uint64_t total() const { return total_; }
  std::vector<LeftOut> leftOut;  // when asked for
  std::uint64_t leftOutUnlisted = 0;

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
      // An entry the ignore files leave out is left before anything else
      // about it is looked at; its kind only when a pattern for
      // directories alone decides, or when it is listed, a folder with a
      // slash after its name.
      if (ignore_) {
        const IgnoreRules::Verdict verdict = ignore_->judge(trail_, relative_);
        const bool listed = listLeftOut_ && (verdict.asFile || verdict.asDirectory);
        if ((verdict.asFile != verdict.asDirectory || listed) && !judgeKind()) return false;
        const bool isDirectory = kind == EntryKind::directory;
        if (isDirectory ? verdict.asDirectory : verdict.asFile) {
          if (listLeftOut_) {
            noteLeftOut(isDirectory, ignore_->origin(isDirectory ? verdict.directoryPattern : verdict.filePattern));
          }
          relative_.resize(here);
          continue;
        }
      }
      if (!judgeKind()) return false;
      if (*kind == EntryKind::symlink) {
        return fail(Error{std::string(kSymlinkInPackage) + joinPath(dir.path(), e.name), std::nullopt});
      }
      if (e.name[0] == '.') {  // hidden, with everything below it
        if (listLeftOut_) noteLeftOut(*kind == EntryKind::directory, std::nullopt);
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
    if (past_ != Past::none) return countPast(st->size);
    // The total counts only files within the limits: the archive's buffer
    // is sized from it, and a sparse file may claim a terabyte.
    if (files.size() + 1 > kMaxPackageFiles || st->size > kMaxPackageFileBytes ||
        total_ + st->size > kMaxPackageBytes) {
      if (messages_ == LimitMessages::group) return fail(Error{std::string(kLimits), std::nullopt});
      return overLimits(st->size);
    }
    total_ += st->size;
    files.push_back({relative_, levels_.back().directory, st->size, st->identity});
    return true;
  }

  // The first file past a limit, with the limits explained: one file too
  // large is told at once; past the count or the total, the walk goes on
  // counting to tell the whole figure at its end (tellLimits).
  bool overLimits(std::uint64_t size) {
    const bool count = files.size() + 1 > kMaxPackageFiles;
    if (!count && size > kMaxPackageFileBytes) return fail(fileTooLarge(relative_, size));
    past_ = count ? Past::count : Past::total;
    pastCount_ = files.size();
    pastTotal_ = total_;
    return countPast(size);
  }

  bool countPast(std::uint64_t size) {
    ++pastCount_;
    pastTotal_ = size > UINT64_MAX - pastTotal_ ? UINT64_MAX : pastTotal_ + size;
    return true;
  }

  bool fail(Error e) {
    error = std::move(e);
    return false;
  }

  // Lists the entry at `relative_` as left out by the pattern at `origin`,
  // or by the hidden-name rule without one.
  void noteLeftOut(bool isDirectory, std::optional<IgnoreRules::Origin> origin) {
    if (leftOut.size() == kMaxLeftOutListed || leftOutPathBytes_ + relative_.size() > kMaxLeftOutPathBytes) {
      ++leftOutUnlisted;
      return;
    }
    leftOutPathBytes_ += relative_.size();
    LeftOut out{relative_, std::string(kHiddenName), 0, {}};
    if (isDirectory) out.path += '/';
    if (origin) {
      out.source = std::move(origin->file);
      out.line = origin->line;
      out.pattern = std::move(origin->text);
    }
    leftOut.push_back(std::move(out));
  }

  bool tooLarge(const std::string& ignoreFile) {
    return fail(
        Error{ignoreFile + ": larger than " + std::to_string(kMaxIgnoreFileBytes / 1024) + " KiB", std::nullopt});
  }

  // The rules of `text`, the ignore file at `path`, after those read before.
  bool addRules(std::string_view text, const std::string& path) {
    if (text.size() > kMaxIgnoreFileBytes) return tooLarge(path);
    if (auto added = rules_.add(text, path); !added) return fail(std::move(added.error()));
    return true;
  }

  // Reads the user's ignore file, in the folder of the session files, if
  // there is one: a link there is followed, since people keep such files
  // elsewhere, but what it leads to must be a regular file. A system with
  // no such folder to find has none. Its patterns decide what is published,
  // so the folder must be private, as it must be before a session is read
  // from it: another user's, or one others may write to, could leave out or
  // take back what they like. The file is reached through the folder's
  // handle, the one judged; a link the user put in that private folder is
  // the user's own choice.
  bool readUserIgnoreFile() {
    const std::optional<std::string> found = userIgnoreFile();
    if (!found) return true;
    const std::string& path = *found;
    auto holder = openSessionFolder(path);
    if (!holder) return fail(std::move(holder.error()));
    if (!*holder) return true;
    auto opened = (*holder)->openFileThroughLinks(kUserIgnoreFileName);
    if (!opened) return fail(std::move(opened.error()));
    if (!*opened) return true;
    auto st = (*opened)->status();
    if (!st) return fail(std::move(st.error()));
    if (st->kind != EntryKind::regular) return fail(Error{path + std::string(kNotRegularFile), std::nullopt});
    std::string text;
    if (auto read = (*opened)->readCapped(kMaxIgnoreFileBytes, text); !read) return fail(std::move(read.error()));
    return addRules(text, path);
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
    if (st->size > kMaxIgnoreFileBytes) return tooLarge(path);
    auto file = dir.openFile(kIgnoreFileName);
    if (!file) return fail(refused(dir, kIgnoreFileName, std::move(file.error())));
    auto opened = file->status();
    if (!opened) return fail(std::move(opened.error()));
    if (opened->kind != EntryKind::regular) return fail(Error{std::string(kNotRegular), std::nullopt});
    if (opened->identity != st->identity) return fail(packageChanged(path));
    std::string text;
    if (auto read = file->readCapped(kMaxIgnoreFileBytes, text); !read) return fail(std::move(read.error()));
    return addRules(text, path);
  }

  std::string root_;
  FileIdentity rootIdentity_;
  std::uint64_t total_ = 0;
  bool listLeftOut_;                   // into `leftOut`
  std::size_t leftOutPathBytes_ = 0;   // of the paths in `leftOut`
  std::vector<Level> levels_;          // the directories the walk is in, the root first
  std::string relative_;               // the path below the root of the entry at hand
  IgnoreRules rules_;                  // the ignore files' as they are read
  std::optional<IgnoreRules> ignore_;  // the same once read, when they have patterns
  IgnoreRules::Trail trail_;           // where the walk stands in `ignore_`, a row per level

  // Past the limits, with them explained: which limit the walk went past
  // first, and the count and total of all regular files so far.
  enum class Past { none, count, total };
  LimitMessages messages_;
  Past past_ = Past::none;
  std::uint64_t pastCount_ = 0;
  std::uint64_t pastTotal_ = 0;
};

}  // namespace

std::optional<std::string> userIgnoreFile() {
  auto folder = sessionDirectory();
  if (!folder) return std::nullopt;
  return joinPath(*folder, kUserIgnoreFileName);
}

Error packageChanged(const std::string& path) {
  return Error{std::string(kChanged) + path, std::nullopt};
}

PackageTree walkPackage(std::string root, FileIdentity rootIdentity, bool listLeftOut, LimitMessages messages) {
  Walk walk(std::move(root), rootIdentity, listLeftOut, messages);
  walk.run();
  walk.tellLimits();
  return {std::move(walk.files), std::move(walk.directories), std::move(walk.error),
          walk.total(),          std::move(walk.leftOut),     walk.leftOutUnlisted};
}

Result<OpenFile> Cursor::moveAndOpen(const PackageFile& file) {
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

Status Cursor::up() {
  at_ = directories_[at_].parent;
  return climb(*dir_, directories_[at_].identity);
}

}  // namespace korvane
