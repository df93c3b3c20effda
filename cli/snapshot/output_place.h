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

// Opens the folder that holds `place`, making the folders on the way that
// are missing, for their owner alone. Links in the part that is there are
// followed: the user named them. Each missing folder is made through the
// handle of the one above and taken only as the one made, never through a
// link ("open PATH: not the directory made" otherwise). What is made in
// the holder is then made through its handle.
Result<Directory> openOutputHolder(const OutputPlace& place);

// `path` made absolute lexically, as the user wrote it (no link is
// followed), or empty when the working directory is unknown.
std::string absolutePath(const std::string& path);

}  // namespace korvane
