#include "modules/fs/handlers.h"

namespace orvem::fs {

std::span<const host::HandlerEntry> command_handlers() { return {}; }

}  // namespace orvem::fs
