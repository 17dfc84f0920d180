#include "modules/history/handlers.h"

namespace orvem::history {

std::span<const host::HandlerEntry> command_handlers() { return {}; }

}  // namespace orvem::history
