// The program file's pages that only the start needed.
#pragma once

#include <cstddef>

namespace orvem {

// Unmaps the resident pages of the program file's read-only mappings (its code and constants) from this
// process. Nothing is lost: they stay in the page cache, and whatever runs later maps back what it
// touches. Mappings holding pages of their own (relocated constants written at load) are left alone,
// since dropping those would bring back the file's unrelocated bytes. Returns the bytes unmapped.
size_t release_program_file_pages();

}  // namespace orvem
