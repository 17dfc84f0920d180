#include "modules/git/handlers.h"

namespace orvem::git {

std::span<const host::HandlerEntry> command_handlers() { return {}; }

}  // namespace orvem::git
