// pull: one version of a work as a new directory of verified files.
#pragma once

#include <cstdint>
#include <string>

#include "cli/client/client.h"
#include "cli/util/error.h"
#include "cli/util/progress.h"

namespace korvane {

// Fetches the version's record and bundle, verifies the bundle, and writes
// it into a new directory (the work ID and "-vN" when `output` is empty).
// Never writes into something that exists; a failure after the directory
// was made removes it. Yields the compact result object. The bytes received,
// verified and written count into `progress` when it is given.
Result<std::string> pull(Client& client, const std::string& workId, std::int64_t version, const std::string& output,
                         Progress* progress = nullptr);

}  // namespace korvane
