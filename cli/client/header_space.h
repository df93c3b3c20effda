// The blanks around HTTP header text: spaces and tabs, and the CR and LF
// that end a line. Both the HTTP layer (header lines, names and values) and
// the Set-Cookie parser (the line and each of its parts) trim them.
#pragma once

#include <string_view>

namespace korvane {

// Where CR and LF are trimmed besides spaces and tabs: at the back, where a
// header line ends, or at both ends.
enum class LineBreaks { atTheBack, atBothEnds };

// `text` without spaces and tabs at either end, nor CR and LF where
// `lineBreaks` says.
std::string_view trimHeaderSpace(std::string_view text, LineBreaks lineBreaks);

}  // namespace korvane
