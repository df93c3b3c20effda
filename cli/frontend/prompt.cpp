#include "cli/frontend/prompt.h"

#include <cstring>

#include "cli/frontend/terminal.h"
#include "cli/util/unicode.h"

namespace korvane {

namespace {

// Prompts go to standard error, so that standard output carries results
// only. A prompt that cannot be written is no reason to stop.
void writePrompt(std::string_view prompt) {
  if (!prompt.empty()) terminal::writeErrorStream(prompt);
}

}  // namespace

Result<std::string> LineReader::readLine() {
  std::string line;
  for (;;) {
    if (start_ < end_) {
      const char* begin = buffer_ + start_;
      const void* found = std::memchr(begin, '\n', end_ - start_);
      std::size_t take = found ? static_cast<const char*>(found) - begin + 1 : end_ - start_;
      line.append(begin, take);
      start_ += take;
      if (found) return line;
    }
    if (ended_) return line;
    std::size_t n = TRY(terminal::readInput(buffer_, sizeof buffer_));
    start_ = 0;
    end_ = n;
    if (n == 0) ended_ = true;
  }
}

Result<std::string> input(LineReader& reader, std::string_view prompt) {
  writePrompt(prompt);
  std::string line = TRY(reader.readLine());
  return std::string(unicode::trimSpace(line));
}

Result<std::string> password(LineReader& reader, bool fromStdin) {
  if (fromStdin) return input(reader, "");
  if (!terminal::inputIsTerminal()) return fail(std::string(kNeedsTerminal));
  auto typed = terminal::readHiddenLine(kPasswordPrompt);
  // The typed line feed was not echoed; this one ends the prompt's line.
  writePrompt("\n");
  return typed;
}

}  // namespace korvane
