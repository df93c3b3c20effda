#include <windows.h>
// windows.h first: the others need its types.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "cli/frontend/terminal.h"
#include "cli/os/crypto_start.h"
#include "cli/os/file.h"
#include "cli/os/file_win32.h"
#include "cli/os/interrupt_notice.h"
#include "cli/os/text_win32.h"

namespace korvane::terminal {

namespace {

// The console mode to put back, for the control handler.
HANDLE hiddenInput = nullptr;
DWORD savedMode = 0;

BOOL WINAPI restoreEcho(DWORD /*event*/) {
  if (hiddenInput != nullptr) SetConsoleMode(hiddenInput, savedMode);
  // Not handled: the next handler, the system's, ends the process.
  return FALSE;
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The length of `text` without an incomplete UTF-8 sequence at its end.
std::size_t wholeCharacters(std::string_view text) {
  std::size_t end = text.size();
  std::size_t back = 0;
  while (back < 3 && back < end && (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80) ++back;
  if (back == end) return end;
  auto lead = static_cast<unsigned char>(text[end - 1 - back]);
  std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return need > back + 1 ? end - 1 - back : end;
}

// Writes all of `text` to `handle`: UTF-16 to a console, which would show
// UTF-8 bytes in its own code page otherwise, bytes to anything else. An
// incomplete character at the end of one write waits in `carry` for the
// next. 0 or the system's error code.
DWORD writeAllTo(HANDLE handle, std::string_view text, std::string& carry) {
  if (isConsole(handle)) {
    carry.append(text);
    std::size_t whole = wholeCharacters(carry);
    std::wstring wide = widen(std::string_view(carry).substr(0, whole));
    carry.erase(0, whole);
    std::wstring_view left = wide;
    while (!left.empty()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 16384));
      if (!WriteConsoleW(handle, left.data(), chunk, &n, nullptr)) return GetLastError();
      left.remove_prefix(n);
    }
    return 0;
  }
  return writeAll(handle, text);
}

std::string outputCarry;
std::string errorCarry;

// The progress line's "drawn" flag, for the erasing handler.
const std::atomic<bool>* lineShown = nullptr;

BOOL WINAPI eraseOnEvent(DWORD /*event*/) {
  if (const std::atomic<bool>* shown = lineShown; shown != nullptr && shown->load()) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r\x1b[K", 4, &written, nullptr);
  }
  // Not handled: the handlers registered before this one run next (a
  // notice of a write that went out, on the clean line), and the system's
  // ends the process.
  return FALSE;
}

}  // namespace

void prepareProcess() {
  // No error dialog box may wait for a click in a script, and the C
  // library's streams pass bytes unchanged: "\n" stays "\n".
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  startCryptoLibrary();
  sayNoticesOnInterrupt();
}

Status writeOutput(std::string_view text, bool& readerGone) {
  DWORD err = writeAllTo(GetStdHandle(STD_OUTPUT_HANDLE), text, outputCarry);
  // A pipe whose reader has gone: the Windows form of EPIPE.
  if (err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) {
    readerGone = true;
    return {};
  }
  if (err != 0) return std::unexpected(osError("write", "/dev/stdout", static_cast<int>(err)));
  return {};
}

void writeErrorStream(std::string_view text) {
  (void)writeAllTo(GetStdHandle(STD_ERROR_HANDLE), text, errorCarry);
}

Result<std::size_t> readInput(char* buffer, std::size_t size) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD n = 0;
  if (!ReadFile(input, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &n, nullptr)) {
    DWORD err = GetLastError();
    // The writer of a pipe has gone: the end of input.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(osError("read", "/dev/stdin", static_cast<int>(err)));
  }
  return static_cast<std::size_t>(n);
}

bool inputIsTerminal() {
  return isConsole(GetStdHandle(STD_INPUT_HANDLE));
}

bool errorIsTerminal() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode)) return false;
  // The progress line rewrites itself with "\r" and "\x1b[K": only a
  // console that reads such sequences shows it.
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void eraseLineOnInterrupt(const std::atomic<bool>* shown) {
  lineShown = shown;
  SetConsoleCtrlHandler(eraseOnEvent, TRUE);
}

void stopErasingOnInterrupt() {
  SetConsoleCtrlHandler(eraseOnEvent, FALSE);
  lineShown = nullptr;
}

std::size_t errorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

Result<std::string> readHiddenLine(std::string_view prompt) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode))
    return std::unexpected(osError("read", "/dev/stdin", static_cast<int>(GetLastError())));
  hiddenInput = input;
  savedMode = mode;
  SetConsoleCtrlHandler(restoreEcho, TRUE);
  // Line editing and Ctrl-C stay as they are; only echo goes.
  DWORD hidden = (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  DWORD setError = SetConsoleMode(input, hidden) ? 0 : GetLastError();
  if (setError == 0) writeErrorStream(prompt);

  std::wstring wide;
  DWORD readError = 0;
  bool ended = false;
  bool complete = false;
  while (setError == 0 && !complete) {
    wchar_t chunk[256];
    DWORD n = 0;
    if (!ReadConsoleW(input, chunk, static_cast<DWORD>(std::size(chunk)), &n, nullptr)) {
      readError = GetLastError();
      break;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    for (DWORD i = 0; i < n; ++i) {
      if (chunk[i] == L'\n') {
        complete = true;
        break;
      }
      wide.push_back(chunk[i]);
    }
  }
  SetConsoleMode(input, savedMode);
  SetConsoleCtrlHandler(restoreEcho, FALSE);
  hiddenInput = nullptr;
  // The console ends a line with "\r\n"; the line is what came before.
  if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
  if (setError != 0) return std::unexpected(osError("read", "/dev/stdin", static_cast<int>(setError)));
  if (readError != 0) return std::unexpected(osError("read", "/dev/stdin", static_cast<int>(readError)));
  // Ctrl-Z at the start of a line is the console's end of input.
  if (!complete && (ended || wide == L"\x1a")) {
    if (wide.empty() || wide == L"\x1a") return fail("EOF");
  }
  return narrow(wide);
}

}  // namespace korvane::terminal
