// Patches in git's unified form: a file's header, its hunks with three
// lines of context, and paths quoted as git quotes them, so that `git
// apply` and `patch -p1` both take them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/diff/line_diff.h"

namespace korvane::diff {

inline constexpr std::size_t kContextLines = 3;
// A text of more lines than this is not compared line by line: its hunk is
// the whole old text against the whole new. A line costs about thirty
// bytes while texts are compared, so this keeps a text of short lines
// (a 12 MiB file of empty ones has 12 million) to a bounded memory.
inline constexpr std::size_t kMostComparedLines = std::size_t{1} << 20;

// `prefix` and `path` as git writes them in a patch: as they are, or, when
// the path holds a control character, a double quote, a backslash or a
// byte past ASCII, in double quotes with C's escapes (\t, \n, \", \\, ...)
// and three octal digits for any other such byte.
std::string gitPath(std::string_view prefix, std::string_view path);

// Whether `data` is shown line by line: UTF-8 text without a NUL. Anything
// else is told as "Binary files ... differ".
bool isText(std::string_view data);

// Appends to `patch` what makes `after` of `before` for the file at `path`,
// in git's form: a file added has no `before`, one removed no `after`;
// nothing when the two are the same. Yields whether the comparison of the
// lines hit its cap (or the text its number of lines), so that the hunk
// holds more than the least.
bool appendFilePatch(std::string& patch, std::string_view path, std::optional<std::string_view> before,
                     std::optional<std::string_view> after, WorkCap cap = {});

}  // namespace korvane::diff
