// The service's record of one version of a work, with its inventory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// A version record whose version number is below 1.
inline constexpr std::string_view kInvalidVersion = "Invalid work version";

// Decodes a work record by the record rules of korvane's JSON reader; a
// member of the wrong kind fails with the reader's message.
Result<Work> decodeWork(std::string answer);

}  // namespace korvane
