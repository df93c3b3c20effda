// The service's record of one version of a work, with its inventory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/util/error.h"

namespace korvane {

struct File {
  std::string Path;
  std::int64_t Bytes = 0;
  std::string SHA;
};

struct Work {
  std::string ID;
  std::int64_t Version = 0;
  std::vector<File> Files;
  std::string SHA;
};

// Decodes a work record by the record rules of korvane's JSON reader; a
// member of the wrong kind fails with the reader's message.
Result<Work> decodeWork(std::string answer);

}  // namespace korvane
