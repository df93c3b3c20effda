// The text of HTTP headers: which words may stand as a method or a name
// and which text as a value, and the blanks around them (spaces and tabs,
// and the CR and LF that end a line). The HTTP layer, the request pipeline
// and the Set-Cookie parser all judge and trim header text here.
#pragma once

#include <string_view>

namespace korvane {

// Where CR and LF are trimmed besides spaces and tabs: at the back, where a
// header line ends, or at both ends.
enum class LineBreaks { atTheBack, atBothEnds };

// `text` without spaces and tabs at either end, nor CR and LF where
// `lineBreaks` says.
std::string_view trimHeaderSpace(std::string_view text, LineBreaks lineBreaks);

// An HTTP token (RFC 7230 tchar): a method, a header or cookie name.
bool isHttpToken(std::string_view text);
// A text that may stand as an HTTP header value: no control character but
// the tab. A line feed in a value would start a header of its own.
bool isHeaderValue(std::string_view text);

}  // namespace korvane
