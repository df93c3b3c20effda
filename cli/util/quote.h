// Quoting text for messages: a double-quoted literal that shows every byte.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// `"` and `\` get a backslash; \a \b \f \n \r \t \v stand for their
// characters; other control characters and bytes that are not UTF-8 are
// written \xHH; other unprintable characters \uHHHH or \UHHHHHHHH;
// printable characters, non-ASCII ones included, as they are.
std::string quote(std::string_view text);

}  // namespace korvane
