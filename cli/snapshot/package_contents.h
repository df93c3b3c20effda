// The files a package would publish, with their bytes, for the commands
// that compare them line by line.
#pragma once

#include <string>

#include "cli/snapshot/verify.h"
#include "cli/util/error.h"
#include "cli/util/progress.h"

namespace korvane {

// The files `path` would publish, each with its bytes: a directory's as
// pack walks it (the ignore files, the hidden-name rule, the path rule and
// the limits, told as pack tells them), read through the walk's cursor; or
// a ZIP file's entries as pack reads them. A file whose size changed since
// the walk is refused, as the package changed while it was read. The bytes
// read count into `progress` when it is given.
Result<SnapshotFiles> packageContents(const std::string& path, Progress* progress = nullptr);

}  // namespace korvane
