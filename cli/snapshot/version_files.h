// One published version's files in memory, fetched and verified as pull
// verifies them, for the commands that read a version without writing it.
#pragma once

#include <cstdint>
#include <string>

#include "cli/client/client.h"
#include "cli/snapshot/verify.h"
#include "cli/snapshot/work.h"
#include "cli/util/error.h"
#include "cli/util/progress.h"

namespace korvane {

struct VersionFiles {
  Work work;  // the version's record, as the service answered it
  SnapshotFiles files;
};

// Fetches the record of version `version` of the work (the latest when it
// is 0) and its bundle, and checks every file against the record's
// inventory and the combined hash, as pull does before it writes. Nothing
// is written anywhere. The bytes received and verified count into
// `progress` when it is given.
Result<VersionFiles> fetchVersionFiles(Client& client, const std::string& workId, std::int64_t version,
                                       Progress* progress = nullptr);

}  // namespace korvane
