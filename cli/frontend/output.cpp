#include "cli/frontend/output.h"

#include <unistd.h>

#include <cerrno>

#include "cli/util/file.h"

namespace korvane {

namespace {

bool stdoutClosed = false;

}  // namespace

Status writeStdout(std::string_view text) {
  if (stdoutClosed) return {};
  int err = writeAll(STDOUT_FILENO, text);
  if (err == EPIPE) {
    stdoutClosed = true;
    return {};
  }
  if (err != 0) return std::unexpected(osError("write", "/dev/stdout", err));
  return {};
}

Status output(std::string answer) {
  auto doc = json::parse(std::move(answer));
  if (!doc) return fail(std::string(kNotJson));
  std::string out;
  out.reserve(128 * 1024);
  // Output goes out as it is produced, so a large answer never exists twice
  // in memory.
  TRY(json::writeIndented(doc->root(), out, [](std::string& chunk) -> Status {
    TRY(writeStdout(chunk));
    chunk.clear();
    return {};
  }));
  out.push_back('\n');
  return writeStdout(out);
}

std::string errorObject(const Error& error) {
  json::Value::Object members{{"error", error.message}};
  if (error.status) members.emplace("status", *error.status);
  return json::object(json::Value(std::move(members)));
}

void reportError(const Error& error) {
  std::string text = errorObject(error) + "\n";
  (void)writeAll(STDERR_FILENO, text);
}

}  // namespace korvane
