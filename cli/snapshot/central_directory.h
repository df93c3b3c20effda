// A reader of a ZIP archive's central directory over its bytes: the names
// exactly as stored, which korvane judges and writes, whatever another
// reader makes of them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "cli/util/error.h"

namespace korvane {

struct CentralEntry {
  std::string_view name;          // the stored bytes, NULs and all, unconverted
  std::uint64_t localOffset = 0;  // where the entry's local header begins
};

// The entries of the central directory of `archive`, in its order, found
// through the end record (and the ZIP64 end record when the end record's
// fields say so). Every read is checked against the archive's bounds.
Result<std::vector<CentralEntry>> centralDirectory(std::string_view archive);

// The `length` bytes of an entry's data, which follow its local header at
// `localOffset`: a view into `archive`, so that entries can be inflated
// in place and in parallel.
Result<std::string_view> entryData(std::string_view archive, std::uint64_t localOffset, std::uint64_t length);

}  // namespace korvane
