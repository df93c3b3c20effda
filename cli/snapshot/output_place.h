// The place the user names with -o for something korvane makes new, a
// pulled folder or a packed file: never anything that is there already, and
// made inside the folder that holds it through that folder's handle.
#pragma once

#include <string>

#include "cli/os/directory.h"
#include "cli/util/error.h"

namespace korvane {

inline constexpr std::string_view kOutputExists = "Output exists; refusing to overwrite: ";

struct OutputPlace {
  std::string path;    // as named, less runs of separators and one at the end
  std::string holder;  // the folder that holds it, in a form that opens it
  std::string name;    // its last part, made in `holder`
};

// The place `named` names, when nothing is there, not even a link that
// leads nowhere: "Output exists; refusing to overwrite: NAMED" otherwise.
// A missing folder on the way counts as nothing there.
Result<OutputPlace> freeOutputPlace(const std::string& named);

// Makes the folders above `place` that are missing, for their owner alone,
// and opens the one that holds it, links on the way followed: the user
// named it. What is made in it is then made through its handle.
Result<Directory> openOutputHolder(const OutputPlace& place);

// `path` made absolute lexically, as the user wrote it (no link is
// followed), or empty when the working directory is unknown.
std::string absolutePath(const std::string& path);

}  // namespace korvane
