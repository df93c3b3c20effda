// The program's version: the version line and the User-Agent both show it.
#pragma once

#include <string_view>

namespace korvane {

inline constexpr std::string_view kVersion = "0.3.0";

}  // namespace korvane
