#include "core/heap_policy.h"

#include <malloc.h>

namespace orvem {

namespace {
// Below this size a block comes from the heap; above it, from a mapping of its own that is returned
// when freed. Every transient buffer the program makes in bulk (a status of thousands of files and
// its reply, a batch for the page, a piece of output, a file being saved) is smaller.
constexpr int kHeapBlockMax = 16 * 1024 * 1024;
// Free memory at the top of the heap beyond this goes back when freed; below it, a trim does that.
constexpr int kKeptFreeMax = 2 * kHeapBlockMax;
}  // namespace

void keep_freed_memory_for_reuse() {
  // By default, a buffer of a few hundred KiB is fresh memory from the system each time, and the first
  // touch of every 4 KiB of it is a page fault: on a virtual machine about 15 us each, often more than
  // the work done in the buffer (reading a status of 4,000 files took 5 ms, 4 of them page faults).
  ::mallopt(M_MMAP_THRESHOLD, kHeapBlockMax);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeMax);
  // One heap for every thread. Memory freed in a worker's own heap stayed there (3.5-4 MiB after 15
  // large statuses) and the trim did not return it; from one heap, the trim when the program is quiet
  // (host/gtk/quiet_trim) returns all of it. The threads share its lock: a project search, many
  // threads allocating at once, takes about 5% longer.
  ::mallopt(M_ARENA_MAX, 1);
}

}  // namespace orvem
