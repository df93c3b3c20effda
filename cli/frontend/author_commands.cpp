#include "cli/frontend/author_commands.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/frontend/progress_line.h"
#include "cli/json/json.h"
#include "cli/os/directory.h"
#include "cli/os/file.h"
#include "cli/os/interrupt.h"
#include "cli/snapshot/combined_hash.h"
#include "cli/snapshot/ignore.h"
#include "cli/snapshot/output_place.h"
#include "cli/snapshot/package.h"
#include "cli/snapshot/package_tree.h"
#include "cli/snapshot/stray_files.h"
#include "cli/snapshot/verify.h"
#include "cli/snapshot/work.h"

namespace korvane {

namespace {

constexpr std::size_t kWriteChunk = 1 << 20;  // how often an interrupt is looked at
constexpr std::string_view kOutputIsAnswer = "Output - would be standard output, which carries the answer; name a file";
constexpr std::string_view kNoMainTex = "No main.tex at the root; the service refuses a package without one";
// A ZIP is sent as it is, its ignore file too, and a pull of the version
// writes that file where it decides what is published next.
constexpr std::string_view kZipIgnoreFile =
    "The package holds .korvaneignore: in a folder pulled from a version made of it, that file will decide what "
    "pack, status and push leave out, and may take back with '!' what a user's own ignore file leaves out";
// What a package holds that was likely never meant to go out, named, up to
// kMaxNamed of them, with what to do.
constexpr std::size_t kMaxNamed = 20;
constexpr std::string_view kBuildOutput = "Files that look like TeX build output would be published: ";
constexpr std::string_view kFolderUserIgnore = "; leave them out with patterns in your ignore file, ";
constexpr std::string_view kFolderOwnIgnore = ", or in the folder's .korvaneignore";
constexpr std::string_view kFolderOwnIgnoreAlone = "; leave them out with patterns in the folder's .korvaneignore";
constexpr std::string_view kZipUserIgnore =
    "; a ZIP goes as it is, so make it without them, or give korvane the folder with patterns for them in your "
    "ignore file, ";
constexpr std::string_view kZipOwnIgnore =
    "; a ZIP goes as it is, so make it without them, or give korvane the folder with patterns for them in its "
    ".korvaneignore";
constexpr std::string_view kMacOSExtras = "Files that macOS adds to a ZIP would be published: ";
constexpr std::string_view kMacOSAdvice =
    "; give korvane the folder instead, which leaves hidden files out, or make the ZIP without them";

// Writes `data` into a new file at `place`, never over anything there and
// never through a link in its place, in the folder named, which is made
// first where it is missing; a file left unfinished, by an error or an
// interrupt, is removed again, through the folder that holds it.
Status writeNewFile(const OutputPlace& place, std::string_view data) {
  Directory holder = TRY(openOutputHolder(place));
  InterruptGuard interrupts;
  FileIdentity made;
  NewFile file = TRY(holder.createFile(place.name, &made));
  Status written;
  for (std::size_t at = 0; at < data.size() && written && !interrupts.pending(); at += kWriteChunk) {
    written = file.write(data.substr(at, kWriteChunk));
  }
  Status closed = file.close();
  if (written && closed && !interrupts.pending()) return {};
  holder.removeMade(place.name, made);
  if (interrupts.pending()) interrupts.raisePending();
  return written ? closed : written;
}

// An answer's warnings as its one `warning` text, which scripts read as a
// string: a line each, in the order given; no member without any.
void putWarnings(json::Value::Object& result, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  std::string text;
  for (const std::string& w : warnings) {
    if (!text.empty()) text += '\n';
    text += w;
  }
  result.emplace("warning", std::move(text));
}

// "a, b, c", or the first kMaxNamed and "and 5 more".
std::string namedPaths(const std::vector<std::string_view>& paths) {
  std::string text;
  for (std::size_t i = 0; i < paths.size() && i < kMaxNamed; ++i) {
    if (i != 0) text += ", ";
    text += paths[i];
  }
  if (paths.size() > kMaxNamed) text += " and " + std::to_string(paths.size() - kMaxNamed) + " more";
  return text;
}

// The warning of a package that holds TeX build output, if it does, with
// where to leave it out: for a folder, the user's ignore file, which every
// folder shares, pulled ones too, or the folder's own; a ZIP goes as it is.
std::optional<std::string> buildOutputWarning(const std::vector<PackedFile>& files, bool zipFile) {
  const std::vector<std::string_view> built = texBuildOutput(files);
  if (built.empty()) return std::nullopt;
  std::string warning = std::string(kBuildOutput) + namedPaths(built);
  const std::optional<std::string> user = userIgnoreFile();
  if (zipFile) {
    warning += user ? std::string(kZipUserIgnore) + *user : std::string(kZipOwnIgnore);
  } else {
    warning += user ? std::string(kFolderUserIgnore) + *user + std::string(kFolderOwnIgnore)
                    : std::string(kFolderOwnIgnoreAlone);
  }
  return warning;
}

json::Value::Array pathsInOrder(std::vector<std::string> paths) {
  json::Value::Array out;
  out.reserve(paths.size());
  for (std::string& p : paths) out.emplace_back(std::move(p));
  return out;
}

json::Value::Array pathList(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  json::Value::Array out;
  out.reserve(paths.size());
  for (std::string& p : paths) out.emplace_back(std::move(p));
  return out;
}

// What the ignore files and the hidden-name rule left out of a package, a
// hidden name without the line and pattern it has none of.
json::Value::Array leftOutList(const std::vector<LeftOut>& leftOut) {
  json::Value::Array list;
  list.reserve(leftOut.size());
  for (const LeftOut& l : leftOut) {
    json::Value::Object entry{{"path", l.path}, {"source", l.source}};
    if (l.line != 0) {
      entry.emplace("line", static_cast<std::int64_t>(l.line));
      entry.emplace("pattern", l.pattern);
    }
    list.emplace_back(std::move(entry));
  }
  return list;
}

bool holds(const std::vector<PackedFile>& files, std::string_view path) {
  return std::any_of(files.begin(), files.end(), [&](const PackedFile& f) { return f.path == path; });
}

}  // namespace

Result<std::string> packWork(const Args& args) {
  TRY(args.positions(1));
  const std::string output = args.option("output");
  if (output == "-") return fail(std::string(kOutputIsAnswer));
  // A place that is taken is refused before anything is packed; the file
  // is still made only where nothing is at the time.
  std::optional<OutputPlace> place;
  if (!output.empty()) place = TRY(freeOutputPlace(output));
  PackedDirectory packed;
  {
    ProgressLine progress;  // erased before the file is written or the answer printed
    packed = TRY(packPackage(args.positional[0], progress.sink()));
  }
  std::string hash = TRY(combinedHash(packed.files));
  // Only a package that passed is written.
  if (place) TRY(writeNewFile(*place, packed.zip));

  json::Value::Array files;
  files.reserve(packed.files.size());
  std::uint64_t total = 0;
  for (const PackedFile& f : packed.files) {
    total += f.bytes;
    files.emplace_back(json::Value::Object{
        {"path", f.path}, {"bytes", static_cast<std::int64_t>(f.bytes)}, {"sha256", hexDigest(f.sha256)}});
  }
  json::Value::Object result{
      {"files", std::move(files)},
      {"file_count", static_cast<std::int64_t>(packed.files.size())},
      {"total_bytes", static_cast<std::int64_t>(total)},
      {"sha256", std::move(hash)},
      {"zip_bytes", static_cast<std::int64_t>(packed.zip.size())},
  };
  if (!packed.zipFile) result.emplace("left_out", leftOutList(packed.leftOut));
  if (packed.leftOutUnlisted != 0) {
    result.emplace("left_out_unlisted", static_cast<std::int64_t>(packed.leftOutUnlisted));
  }
  if (place) result.emplace("output", output);
  if (!packed.folders.empty()) result.emplace("folders", pathsInOrder(std::move(packed.folders)));
  std::vector<std::string> warnings;
  if (!holds(packed.files, "main.tex")) warnings.emplace_back(kNoMainTex);
  // Only a ZIP carries its ignore file: a folder's is hidden, and stays.
  if (packed.zipFile && holds(packed.files, kIgnoreFileName)) warnings.emplace_back(kZipIgnoreFile);
  if (auto built = buildOutputWarning(packed.files, packed.zipFile)) warnings.push_back(std::move(*built));
  if (packed.zipFile) {
    if (const auto extras = macOSExtras(packed.files); !extras.empty()) {
      warnings.push_back(std::string(kMacOSExtras) + namedPaths(extras) + std::string(kMacOSAdvice));
    }
  }
  putWarnings(result, warnings);
  return json::object(json::Value(std::move(result)));
}

Result<std::string> workStatus(const Args& args, Client& client, const std::string& workPath) {
  std::int64_t version = TRY(args.number("version", false));
  PackedDirectory package;
  Work work;
  {
    ProgressLine progress;  // erased before the answer is printed
    // The package first: one that could not be pushed fails before
    // anything is sent.
    package = TRY(hashPackage(args.positional[1], progress.sink()));
    std::string path = version > 0 ? workPath + "/versions/" + std::to_string(version) : workPath;
    work = TRY(decodeWork(TRY(client.request(path, "GET", {}, {}, progress.sink()))));
  }
  if (work.Version < 1) return fail(std::string(kInvalidVersion));
  // No bundle holds more files; the record keeps only one past that.
  if (work.Files.size() > kMaxBundleEntries) return fail(std::string(kInventoryMismatch));

  std::map<std::string_view, const File*> inventory;
  for (const File& f : work.Files) {
    if (!inventory.emplace(f.Path, &f).second) return fail(std::string(kDuplicateInventory));
  }
  const std::vector<PackedFile>& local = package.files;
  std::vector<std::string> added;
  std::vector<std::string> changed;
  std::int64_t unchanged = 0;
  for (const PackedFile& f : local) {
    auto it = inventory.find(f.path);
    if (it == inventory.end()) {
      added.push_back(f.path);
      continue;
    }
    if (it->second->Bytes == static_cast<std::int64_t>(f.bytes) && it->second->SHA == hexDigest(f.sha256)) {
      ++unchanged;
    } else {
      changed.push_back(f.path);
    }
    inventory.erase(it);
  }
  std::vector<std::string> removed;
  for (const auto& [path, file] : inventory) removed.emplace_back(path);

  const std::string hash = TRY(combinedHash(local));
  const bool same = hash == work.SHA;
  json::Value::Object result{
      {"work_id", args.positional[0]},
      {"version", work.Version},
      {"added", pathList(std::move(added))},
      {"removed", pathList(std::move(removed))},
      {"changed", pathList(std::move(changed))},
      {"unchanged", unchanged},
      {"local_sha256", hash},
      {"version_sha256", work.SHA},
      {"same", same},
  };
  std::vector<std::string> warnings;
  // A folder's own ignore file is hidden, so only a ZIP's comes here.
  if (holds(local, kIgnoreFileName)) warnings.emplace_back(kZipIgnoreFile);
  if (auto built = buildOutputWarning(local, package.zipFile)) warnings.push_back(std::move(*built));
  putWarnings(result, warnings);
  return json::object(json::Value(std::move(result)));
}

}  // namespace korvane
