// korvane_reindent FILE: prints FILE re-indented exactly as `korvane` prints
// an answer, so that a whole process can be timed and its peak memory read
// beside `jq -S . FILE`. korvane_reindent --generate FILE writes the 36 MiB
// answer of work records that the benchmarks use.
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/works_document.h"
#include "cli/frontend/output.h"
#include "cli/os/file.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--generate") {
    std::string doc = korvane::bench::makeWorksDocument(36 * 1024 * 1024);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(doc.data(), static_cast<std::streamsize>(doc.size()));
    return out.good() ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvane_reindent FILE | --generate FILE\n");
    return 2;
  }
  auto bytes = korvane::readFileIfExists(argv[1], std::size_t{1} << 40);
  if (!bytes || !*bytes) return 1;
  auto status = korvane::output(std::move(**bytes));
  if (!status) {
    korvane::reportError(status.error());
    return 1;
  }
  return 0;
}
