#include "cli/main/allocator.h"

namespace korvane {

// The Windows heap has no such setting: its large blocks are mapped and
// unmapped by the system whatever korvane asks, and the low-fragmentation
// front end it turns on by itself serves the small ones.
void keepLargeBuffersInHeap() {}

}  // namespace korvane
