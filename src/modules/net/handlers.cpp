#include "modules/net/handlers.h"

namespace orvem::net {

std::span<const host::HandlerEntry> command_handlers() { return {}; }

}  // namespace orvem::net
