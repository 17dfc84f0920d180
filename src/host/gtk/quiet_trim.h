// Memory the program freed goes back to the system once the page has been quiet for a while: the
// start's and every burst's passing allocations (assets, replies, output batches) leave free memory
// in the allocator's heaps that it keeps otherwise.
#pragma once

namespace orvem::host::gtk {

// The page called, reported or took something: the heap is in use; a trim follows once it has been
// quiet.
void heap_in_use();

// From the first paint on, quiet spells end in a trim; the first also unmaps the program file's
// pages that only the start needed.
void trim_when_quiet();

}  // namespace orvem::host::gtk
