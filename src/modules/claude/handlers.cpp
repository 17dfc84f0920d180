#include "modules/claude/handlers.h"

namespace orvem::claude {

std::span<const host::HandlerEntry> command_handlers() { return {}; }

}  // namespace orvem::claude
