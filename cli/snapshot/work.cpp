#include "cli/snapshot/work.h"

#include <algorithm>

#include "cli/json/json.h"
#include "cli/snapshot/verify.h"

namespace korvane {

namespace {

using json::RecordReader;

// A bundle holds at most kMaxBundleEntries files, so an inventory longer
// than that can never match one; one entry past the limit keeps that verdict
// for the verification. The rest are still read, so that an entry of the
// wrong kind fails as it would, but not kept: a File costs some seventy
// bytes, and an inventory of millions of `{}` or `null` written in three
// bytes each would cost twenty times the answer.
constexpr std::size_t kFilesKept = kMaxBundleEntries + 1;

Status decodeFile(json::Ref value, File& file) {
  auto record = TRY(RecordReader::of(value));
  TRY(record.text("path", file.Path));
  TRY(record.integer("bytes", file.Bytes));
  TRY(record.text("sha256", file.SHA));
  return {};
}

}  // namespace

Result<Work> decodeWork(std::string answer) {
  auto doc = TRY(json::parse(std::move(answer)));
  auto record = TRY(RecordReader::of(doc.root()));
  Work work;
  TRY(record.text("work_id", work.ID));
  TRY(record.integer("version", work.Version));
  for (json::Ref v : record.members("files")) {
    work.Files.clear();
    if (v.isNull()) continue;
    if (v.kind() != json::Kind::Array) return fail("JSON member \"files\" is not an array");
    work.Files.resize(std::min<std::size_t>(v.size(), kFilesKept));
    for (std::uint32_t i = 0; i < v.size(); ++i) {
      File unkept;
      TRY(decodeFile(v.element(i), i < work.Files.size() ? work.Files[i] : unkept));
    }
  }
  TRY(record.text("sha256", work.SHA));
  return work;
}

}  // namespace korvane
