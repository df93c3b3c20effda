// How korvane's heap treats large buffers.
#pragma once

namespace korvane {

// Large buffers come and go (answers, files, compressed entries). Kept in
// the heap once freed, their pages are reused instead of being mapped and
// touched afresh, which is slow on some machines.
void keepLargeBuffersInHeap();

}  // namespace korvane
