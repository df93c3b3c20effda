// Walking a directory tree and reading its files through handles, so that
// what korvane reads is what it judged, and making and removing a tree the
// same way, so that what korvane writes lands in the directory it made: each
// directory and file is opened or made relative to the directory that holds
// it, a symbolic link (on Windows any link or junction) is never followed on
// the way, and an opened entry's identity can be compared with the one seen
// before. Errors read like "open PATH: reason".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/os/file.h"
#include "cli/os/system_handle.h"
#include "cli/util/error.h"

namespace korvane {

enum class EntryKind { directory, regular, symlink, other };

// Which file an entry is, whatever its name: device and file number.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct EntryStatus {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  FileIdentity identity;
};

// The status of `path` itself, a symbolic link included ("lstat PATH: ...").
Result<EntryStatus> linkStatus(const std::string& path);
// The status of what `path` leads to, through links ("stat PATH: ...").
Result<EntryStatus> fileStatus(const std::string& path);

// An open file; closed when the last owner lets go.
class OpenFile {
 public:
  // Opens `path` for reading without following a link in its last step and
  // without waiting for a writer, so a FIFO opens at once (and is found out
  // by its status).
  static Result<OpenFile> open(const std::string& path);
  // Opens `path` for reading through any links, without waiting for a
  // writer, for a file the user may keep as a link to another place;
  // nullopt when nothing is there, a dangling link included. Whatever
  // opened, a directory too, is told by its status.
  static Result<std::optional<OpenFile>> openThroughLinks(const std::string& path);

  Result<EntryStatus> status() const;
  // Reads at most `limit` + 1 bytes into `data`, as readFileCapped does.
  Status readCapped(std::size_t limit, std::string& data) const;
  const std::string& path() const { return path_; }
  // The system's handle, for the platform halves that judge who may use
  // the file (owner.h).
  std::intptr_t nativeHandle() const { return handle_.get(); }

 private:
  friend class Directory;
  OpenFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  SystemHandle handle_;
  std::string path_;  // for messages
};

struct DirectoryEntry {
  std::string name;
  std::optional<EntryKind> kind;  // when the listing tells it
};

// An open directory. Children are opened relative to it, never by their
// whole path, and never through a link.
class Directory {
 public:
  // The directory at `path`, which must not be a link itself.
  static Result<Directory> open(const std::string& path);
  // The directory that holds the entry `path` names (everything before its
  // last separator), to read and replace that one entry through it; nullopt
  // when there is no such directory. Errors name `path`, as opening `path`
  // itself would, but for a link in the directory's own place, which is
  // refused, not followed: "open DIR: is a symbolic link". The caller judges
  // what the handle holds (whether it is private, say), and a link there
  // could lead to another of the user's folders. Links further up the path
  // are followed.
  static Result<std::optional<Directory>> openHolderOf(const std::string& path);
  // The directory a place the user named leads to, links followed: where
  // the user asked korvane to make something.
  static Result<Directory> openNamed(const std::string& path);
  // The same, but nullopt when nothing is there, or a folder on the way is
  // missing: the place to make it.
  static Result<std::optional<Directory>> openNamedIfExists(const std::string& path);

  // Every entry but "." and "..", in the listing's order.
  Result<std::vector<DirectoryEntry>> list() const;
  Result<EntryStatus> status() const;
  // The status of the entry `name`, a symbolic link included.
  Result<EntryStatus> entryStatus(std::string_view name) const;
  Result<Directory> openDirectory(std::string_view name) const;
  // This handle moves down to the subdirectory `name`, as openDirectory
  // opens it, or up to the directory above: on POSIX systems whatever is
  // there now, which the caller compares with what it expects; on Windows,
  // which opens no parent through a handle, the one it was entered from,
  // whose handle it kept. The path grows or shrinks in place, so a walk
  // down and back up a deep tree costs time and memory in proportion to its
  // depth, not its square. On failure the handle stays where it was.
  Status enter(std::string_view name);
  Status leave();
  // Makes the directory `name` here, as makeDirectory makes one, and moves
  // this handle down into it, as enter does; `made`, where given, receives
  // its identity. On failure the handle stays where it was.
  Status enterNew(std::string_view name, FileIdentity* made = nullptr);
  // The entry `name` opened as OpenFile::open opens a path.
  Result<OpenFile> openFile(std::string_view name) const;
  // The same, but nullopt when nothing is at `name` or only a link, which
  // is not followed. A directory there is refused by the open or the first
  // read, in the system's words.
  Result<std::optional<OpenFile>> openFileIfExists(std::string_view name) const;
  // The entry `name` opened as OpenFile::openThroughLinks opens a path: a
  // link there is followed, for a file the user keeps elsewhere; nullopt
  // when nothing is there, a dangling link included.
  Result<std::optional<OpenFile>> openFileThroughLinks(std::string_view name) const;
  // A new file `name` in this directory, as NewFile::create makes one:
  // exclusively, owner-only, never through a link, checked to be a file on
  // disk. `made`, where given, receives the file's identity, so that a
  // clean-up can tell it from anything later put in its place.
  Result<NewFile> createFile(std::string_view name, FileIdentity* made = nullptr) const;
  // The same, but nullopt when something is at `name` already.
  Result<std::optional<NewFile>> createFileUnlessTaken(std::string_view name, FileIdentity* made = nullptr) const;
  // Renames the entry `from` over `to`, both in this directory ("rename
  // FROM TO: reason", with their paths). Windows retries while another
  // reader has `to` open for a moment.
  Status rename(std::string_view from, std::string_view to) const;
  // Removes the entry `name` (a link as itself, never what it leads to);
  // not a directory ("unlink PATH: reason").
  Status remove(std::string_view name) const;
  // Makes the changes to this directory's entries durable where the system
  // can; failure is ignored.
  void sync() const;
  // Lets the owner alone use the directory: mode 0700, or on Windows an
  // access list for the user alone, for a directory from openHolderOf
  // ("chmod PATH: reason").
  Status restrictToOwner() const;

  // Makes the directory `name` here, for its owner alone (0700; on Windows
  // a list that lets in the user alone), and opens it without following a
  // link. Anything already at `name` is an error ("mkdir PATH: reason").
  // Where making and opening are two steps (POSIX systems), whoever may
  // write here can swap another of the user's directories into the place
  // between them; what opened is taken only when it can be no other than
  // the one made: a directory of this user's, empty, that nobody else may
  // enter or add to. Otherwise it is refused, untouched ("open PATH: not
  // the directory made").
  Result<Directory> makeDirectory(std::string_view name) const;
  // Removes the entry `name`, a file or an empty directory, only while it
  // is the one `identity` names: what korvane made, never something put in
  // its place. Nothing is entered, emptied or followed: a directory that
  // still holds anything stays, and so does a link. Failure is ignored,
  // since a clean-up removes what it can prove and leaves the rest. On
  // POSIX systems the entry is judged, then removed by its name: one put in
  // its place between the two goes instead (see ARCHITECTURE.md).
  void removeMade(std::string_view name, const FileIdentity& identity) const;
  const std::string& path() const { return path_; }
  // The system's handle, for the platform halves that judge who may use
  // the directory (owner.h).
  std::intptr_t nativeHandle() const { return handle_.get(); }

 private:
  Directory(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  // The path of what korvane makes here, as the user would write it: "x"
  // rather than "./x" in the working directory.
  std::string madePath(std::string_view name) const { return path_ == "." ? std::string(name) : joinPath(path_, name); }
  SystemHandle handle_;
  std::string path_;  // for messages and children's paths
  // The handles of the directories this one was entered from, for leave:
  // kept on Windows only.
  std::vector<SystemHandle> above_;
};

}  // namespace korvane
