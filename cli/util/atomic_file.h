// Replacing a file whole: a reader finds the old contents or the new ones,
// never a mix and never none.
#pragma once

#include <string>
#include <string_view>

#include "cli/util/error.h"

namespace korvane {

// Writes `data` into a new file beside `path` named `tempPrefix` and a
// random number, syncs it and renames it over `path`. SIGINT, SIGTERM and
// SIGHUP are held meanwhile: the temporary file, which may hold a secret,
// is removed on every way out, and only then does a held signal end the
// process.
Status replaceFile(const std::string& path, std::string_view data, std::string_view tempPrefix);

}  // namespace korvane
