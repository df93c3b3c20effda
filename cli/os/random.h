// Random bytes from the system's cryptographic generator.
#pragma once

#include <cstddef>

namespace korvane {

// Fills `out` with `size` unpredictable bytes; false when the generator
// failed, and then `out` is not to be used.
bool randomBytes(unsigned char* out, std::size_t size);

}  // namespace korvane
