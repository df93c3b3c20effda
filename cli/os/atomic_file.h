// Replacing a file whole: a reader finds the old contents or the new ones,
// never a mix and never none.
#pragma once

#include <string>
#include <string_view>

#include "cli/os/directory.h"
#include "cli/util/error.h"

namespace korvane {

// Writes `data` into a new file in `dir` named `tempPrefix` and a random
// number, syncs it and renames it over the entry `name` of `dir`, all
// through the open directory. SIGINT, SIGTERM and SIGHUP are held
// meanwhile: the temporary file, which may hold a secret, is removed on
// every way out, and only then does a held signal end the process.
Status replaceFile(const Directory& dir, std::string_view name, std::string_view data, std::string_view tempPrefix);

}  // namespace korvane
