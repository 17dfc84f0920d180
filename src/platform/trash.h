// Moving files to the user's Trash (the freedesktop Trash, through GIO).
#pragma once

#include <string>

#include "core/result.h"

namespace orvem::platform {

// Moves a file, a folder or a link itself (never what it points to) to the Trash. The error text is
// the Trash facility's own description of the failure.
Status move_to_trash(const std::string& path);

}  // namespace orvem::platform
