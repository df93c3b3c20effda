/*
 * Tunes malloc so blocks under 32 MiB normally come from one shared heap, which keeps up to 128
 * MiB free at its top.
 */
#include <malloc.h>

#include "cli/main/allocator.h"

namespace korvane {

void keepLargeBuffersInHeap() {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  mallopt(M_ARENA_MAX, 1);
}

}  // namespace korvane
