// Copying files and folders into a destination folder under their own names; nothing existing is
// ever replaced or written through.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace orvem::fs {

// Copies one file or folder tree to `target`, which must not exist. A source that is a link is
// followed; links inside a copied folder are copied as links. A regular file keeps its permission
// bits; a folder is made 0777 before the file-creation mask. The first error ends the copy and what
// was copied stays.
Status copy_recursively(const std::string& source, const std::string& target);

// fs_copy: each source in order into dest_dir; stops at the first failure.
Status copy_into(const std::vector<std::string>& sources, const std::string& dest_dir);

}  // namespace orvem::fs
