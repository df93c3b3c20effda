// The terminal layer: the only place that knows how the operating system
// presents a console. A port to another system replaces terminal_posix.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/util/error.h"

namespace korvane::terminal {

// Sets up the process for korvane's output: a reader that goes away makes
// writes fail (a closed pipe) instead of ending the process, and so does a
// file-size limit on POSIX systems (EFBIG). No core dump of the process can
// be written. The cryptographic library is started as the build needs it
// (startCryptoLibrary), before anything uses it. An interrupt that ends the
// run while a write's answer is awaited says so first
// (sayNoticesOnInterrupt).
void prepareProcess();

// Writes all of `text` to standard output ("write /dev/stdout: reason").
// When the reader has gone away (a closed pipe), `readerGone` is set and
// nothing is an error.
Status writeOutput(std::string_view text, bool& readerGone);
// Writes all of `text` to standard error. A failure is ignored: standard
// error is where failures would be reported.
void writeErrorStream(std::string_view text);
// Reads what standard input has, at most `size` bytes; 0 at its end.
Result<std::size_t> readInput(char* buffer, std::size_t size);

// True when standard input is a terminal.
bool inputIsTerminal();
// True when standard error is a terminal, where a person may be watching.
bool errorIsTerminal();
// The width in columns of the terminal on standard error, or 0 when it
// can't be told.
std::size_t errorColumns();

// While a line that redraws itself is on standard error: an interrupt that
// ends the process (SIGINT, SIGTERM or SIGHUP; on Windows Ctrl-C,
// Ctrl-Break or a closing console) first erases that line when `*shown`
// is true, so that the shell's prompt starts on a clean line, and passes
// the signal on to what was there before. Handlers put in place later (a
// pull that cleans up first) take precedence.
void eraseLineOnInterrupt(const std::atomic<bool>* shown);
// Puts back what was there before eraseLineOnInterrupt.
void stopErasingOnInterrupt();

// Writes `prompt` to standard error and reads one line from the terminal on
// standard input with echo off; echo goes off before the prompt appears, so
// nothing typed early is shown. The line end is not part of the text, and
// nothing is trimmed. Echo comes back
// on every path, also when SIGINT, SIGTERM or SIGHUP arrive during the
// reading; the signal then ends the process as it normally would.
Result<std::string> readHiddenLine(std::string_view prompt);

}  // namespace korvane::terminal
