#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "cli/frontend/terminal.h"
#include "cli/os/crypto_start.h"
#include "cli/os/file.h"
#include "cli/os/file_posix.h"
#include "cli/os/interrupt_notice.h"
#include "cli/os/signals_posix.h"

namespace korvane::terminal {

namespace {

// The progress line's "drawn" flag, for the erasing handler.
const std::atomic<bool>* lineShown = nullptr;
EndingSignalHandlers eraseHandlers;

extern "C" void eraseAndRaise(int sig) {
  // Only async-signal-safe calls; the atomic's load is lock-free.
  if (const std::atomic<bool>* shown = lineShown; shown != nullptr && shown->load()) {
    (void)!::write(STDERR_FILENO, "\r\x1b[K", 4);
  }
  // The handlers from before take the signal, blocked until this one
  // returns: a notice of a write that went out is written on the clean
  // line, then the process ends.
  eraseHandlers.restore();
  ::raise(sig);
}

// The terminal settings to put back, for the signal handler.
struct termios savedSettings;

extern "C" void restoreAndRaise(int sig) {
  // Only async-signal-safe calls here. The handler was reset to the default
  // on entry, so the raised signal ends the process once this returns.
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  ::raise(sig);
}

}  // namespace

void prepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit (ulimit -f) the write fails with EFBIG, as on a
  // full disk, and the file or folder begun is removed; the signal's default
  // would end korvane mid-write and leave it half made.
  ::signal(SIGXFSZ, SIG_IGN);
  // korvane holds a password and a session cookie in memory: a core dump
  // would put them on disk, where a later upload could even package them.
  // Not dumpable also keeps other processes of the user from reading its
  // memory.
  struct rlimit none{};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  startCryptoLibrary();
  sayNoticesOnInterrupt();
}

Status writeOutput(std::string_view text, bool& readerGone) {
  int err = writeAll(STDOUT_FILENO, text);
  if (err == EPIPE) {
    readerGone = true;
    return {};
  }
  if (err != 0) return std::unexpected(osError("write", "/dev/stdout", err));
  return {};
}

void writeErrorStream(std::string_view text) {
  (void)writeAll(STDERR_FILENO, text);
}

Result<std::size_t> readInput(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(osError("read", "/dev/stdin", errno));
  }
}

bool inputIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool errorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

void eraseLineOnInterrupt(const std::atomic<bool>* shown) {
  lineShown = shown;
  eraseHandlers.install(eraseAndRaise, SA_RESTART);
}

void stopErasingOnInterrupt() {
  eraseHandlers.restore();
  lineShown = nullptr;
}

std::size_t errorColumns() {
  struct winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

Result<std::string> readHiddenLine(std::string_view prompt) {
  struct termios settings;
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return std::unexpected(osError("read", "/dev/stdin", errno));
  savedSettings = settings;

  EndingSignalHandlers handlers;
  handlers.install(restoreAndRaise, SA_RESETHAND);

  // Line editing and signals stay as they are; only echo goes.
  struct termios hidden = settings;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  hidden.c_lflag |= ICANON | ISIG;
  hidden.c_iflag |= ICRNL;
  int setError = ::tcsetattr(STDIN_FILENO, TCSANOW, &hidden) == 0 ? 0 : errno;
  if (setError == 0) (void)writeAll(STDERR_FILENO, prompt);

  std::string line;
  int readError = 0;
  bool ended = false;
  while (setError == 0) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readError = errno;
      break;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }

  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  handlers.restore();

  if (setError != 0) return std::unexpected(osError("read", "/dev/stdin", setError));
  if (readError != 0) return std::unexpected(osError("read", "/dev/stdin", readError));
  if (ended && line.empty()) return fail("EOF");
  return line;
}

}  // namespace korvane::terminal
