#include "cli/frontend/run.h"

#include <cstdlib>

#include "cli/client/client.h"
#include "cli/frontend/account_commands.h"
#include "cli/frontend/args.h"
#include "cli/frontend/author_commands.h"
#include "cli/frontend/commands.h"
#include "cli/frontend/output.h"

namespace korvane {

namespace {

// The system and processor words of the build target, as Go names them.
#if defined(_WIN32)
constexpr std::string_view kSystem = "windows";
#elif defined(__APPLE__)
constexpr std::string_view kSystem = "darwin";
#elif defined(__linux__)
constexpr std::string_view kSystem = "linux";
#elif defined(__FreeBSD__)
constexpr std::string_view kSystem = "freebsd";
#else
constexpr std::string_view kSystem = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kProcessor = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kProcessor = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr std::string_view kProcessor = "386";
#elif defined(__arm__)
constexpr std::string_view kProcessor = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr std::string_view kProcessor = "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr std::string_view kProcessor = "ppc64le";
#elif defined(__s390x__)
constexpr std::string_view kProcessor = "s390x";
#else
constexpr std::string_view kProcessor = "unknown";
#endif

// Chosen at build time (KORVANE_DEFAULT_ORIGIN in CMake); empty when the
// build names no service, and then the user must.
constexpr std::string_view kDefaultOrigin = KORVANE_DEFAULT_ORIGIN;
constexpr std::string_view kNoOrigin = "No service origin: give --url ORIGIN or set KORVANE_URL";

// The origin from --url, else KORVANE_URL, else the built-in one: empty
// when none of them names one.
std::string chooseOrigin(const Args& args) {
  std::string url = args.option("url");
  if (!url.empty()) return url;
  const char* env = std::getenv("KORVANE_URL");
  if (env != nullptr && *env != '\0') return env;
  return std::string(kDefaultOrigin);
}

}  // namespace

std::string versionLine() {
  return "Korvane CLI " + std::string(kVersion) + " (" + std::string(kSystem) + "/" + std::string(kProcessor) + ")\n";
}

Status run(const std::vector<std::string>& arguments, std::chrono::milliseconds exchangeTimeout) {
  Args args = TRY(parse(arguments));
  // help and version never judge the origin, read the session or send.
  if (args.command == "help") return writeStdout(kHelpText);
  if (args.command == "version") return writeStdout(versionLine());
  // pack needs no service: it is answered before any origin is judged.
  if (args.command == "pack") return output(TRY(packWork(args)));

  bool signingIn = args.command == "login" || args.command == "register";
  std::string origin = chooseOrigin(args);
  // Without an origin nothing can be read, prompted or sent; a word that is
  // no command is still told so first, as it is with an origin.
  if (origin.empty()) return fail(std::string(signingIn || isCommand(args.command) ? kNoOrigin : kUnknownCommand));
  Client client = TRY(newClient(origin, exchangeTimeout));
  std::string answer = TRY(signingIn ? signIn(args, client) : dispatch(args, client));
  return output(std::move(answer));
}

}  // namespace korvane
