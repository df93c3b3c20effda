#include "cli/snapshot/work.h"

#include "cli/util/json.h"

namespace korvane {

namespace {

using json::RecordReader;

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
    work.Files.resize(v.size());
    for (std::uint32_t i = 0; i < v.size(); ++i) TRY(decodeFile(v.element(i), work.Files[i]));
  }
  TRY(record.text("sha256", work.SHA));
  return work;
}

}  // namespace korvane
