// Everything korvane writes to its standard streams: results on standard
// output, the error object on standard error.
#pragma once

#include <string>
#include <string_view>

#include "cli/json/json.h"
#include "cli/util/error.h"

namespace korvane {

inline constexpr std::string_view kNotJson = "Server response is not JSON";

// Writes a result to standard output. A reader that went away (a closed
// pipe) is not an error: the rest of the output is dropped silently. Any
// other failure (a full disk, an I/O error) is.
Status writeStdout(std::string_view text);

// Prints answer bytes as indented JSON followed by a line feed.
Status output(std::string answer);

// The compact encoding of a value built by korvane.
inline std::string object(const json::Value& value) {
  return json::object(value);
}

// The compact error object for a failed run: `error`, and `status` for a
// refusal by the service.
std::string errorObject(const Error& error);

// Writes the error object and a line feed to standard error; a failure to
// write is ignored.
void reportError(const Error& error);

}  // namespace korvane
