#include "modules/shell/handlers.h"

namespace orvem::shell {

std::span<const host::HandlerEntry> command_handlers() { return {}; }

}  // namespace orvem::shell
