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
#include "cli/snapshot/output_place.h"
#include "cli/snapshot/package.h"
#include "cli/snapshot/verify.h"
#include "cli/snapshot/work.h"

namespace korvane {

namespace {

constexpr std::size_t kWriteChunk = 1 << 20;  // how often an interrupt is looked at
constexpr std::string_view kOutputIsAnswer = "Output - would be standard output, which carries the answer; name a file";
constexpr std::string_view kNoMainTex = "No main.tex at the root; the service refuses a package without one";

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
  const bool hasMain =
      std::any_of(packed.files.begin(), packed.files.end(), [](const PackedFile& f) { return f.path == "main.tex"; });
  if (!hasMain) result.emplace("warning", std::string(kNoMainTex));
  return json::object(json::Value(std::move(result)));
}

Result<std::string> workStatus(const Args& args, Client& client, const std::string& workPath) {
  std::int64_t version = TRY(args.number("version", false));
  std::vector<PackedFile> local;
  Work work;
  {
    ProgressLine progress;  // erased before the answer is printed
    // The package first: one that could not be pushed fails before
    // anything is sent.
    local = TRY(hashPackage(args.positional[1], progress.sink()));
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
  return json::object(json::Value(std::move(result)));
}

}  // namespace korvane
