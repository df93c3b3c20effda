// SHA-256 digests.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace korvane {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view data);
// 64 lower-case hexadecimal digits.
std::string hexDigest(const Digest& digest);

}  // namespace korvane
