// How this process's allocator keeps and returns memory.
#pragma once

namespace orvem {

// Freed memory stays in one heap for the next allocation instead of going back to the system at
// once, and all of it can be returned by a trim (malloc_trim) from any thread. Call before the
// process starts threads: threads that already allocated keep heaps of their own.
void keep_freed_memory_for_reuse();

}  // namespace orvem
