// Snapshot verification on any archive and record: the first line of the
// input is the record's JSON, the rest the bundle. The central-directory
// reader also gets every bundle on its own, archives libzip refuses
// included, and so does the reader of a ZIP package's entries.
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/snapshot/central_directory.h"
#include "cli/snapshot/verify.h"
#include "cli/snapshot/work.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  (void)korvane::centralDirectory(input.substr(newline + 1));
  (void)korvane::zipPackageFiles(input.substr(newline + 1));
  auto work = korvane::decodeWork(std::string(input.substr(0, newline)));
  if (!work) return 0;
  (void)korvane::verifiedFiles(input.substr(newline + 1), *work);
  return 0;
}
