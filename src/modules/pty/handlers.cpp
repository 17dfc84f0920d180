#include "modules/pty/handlers.h"

namespace orvem::pty {

std::span<const host::HandlerEntry> command_handlers() { return {}; }

}  // namespace orvem::pty
