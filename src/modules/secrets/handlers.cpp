#include "modules/secrets/handlers.h"

namespace orvem::secrets {

std::span<const host::HandlerEntry> command_handlers() { return {}; }

}  // namespace orvem::secrets
