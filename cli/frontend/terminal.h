// The terminal layer: the only place that knows how the operating system
// presents a console. A port to another system replaces terminal_posix.cpp.
#pragma once

#include <string>
#include <string_view>

#include "cli/util/error.h"

namespace korvane::terminal {

// Sets up the process for korvane's output: a reader that goes away makes
// writes fail (a closed pipe) instead of ending the process. No core dump
// of the process can be written.
void prepareProcess();

// True when standard input is a terminal.
bool inputIsTerminal();

// Writes `prompt` to standard error and reads one line from the terminal on
// standard input with echo off; echo goes off before the prompt appears, so
// nothing typed early is shown. The line end is not part of the text, and
// nothing is trimmed. Echo comes back
// on every path, also when SIGINT, SIGTERM or SIGHUP arrive during the
// reading; the signal then ends the process as it normally would.
Result<std::string> readHiddenLine(std::string_view prompt);

}  // namespace korvane::terminal
