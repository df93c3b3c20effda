/*
 * Prints answers as indented JSON on standard output and failures as one line of compact JSON on
 * standard error.
 */
#include "cli/frontend/output.h"

#include "cli/frontend/terminal.h"

namespace korvane {

namespace {

// Kept for the whole process: once true, later writes succeed without writing.
bool stdoutClosed = false;

}  // namespace

Status writeStdout(std::string_view text) {
  if (stdoutClosed) return {};
  return terminal::writeOutput(text, stdoutClosed);
}

Status output(std::string answer) {
  // Parsed whole before the first write, so an answer that is not JSON prints nothing.
  auto doc = json::parse(std::move(answer));
  if (!doc) return fail(std::string(kNotJson));
  std::string out;
  out.reserve(128 * 1024);
  // Output goes out as it is produced, so a large answer never exists twice
  // in memory.
  TRY(json::writeIndented(doc->root(), out, [](std::string& chunk) -> Status {
    TRY(writeStdout(chunk));
    // The writer goes on filling this buffer; uncleared, it would print the same text again.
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
  terminal::writeErrorStream(text);
}

}  // namespace korvane
