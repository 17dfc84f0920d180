#include "modules/lsp/handlers.h"

namespace orvem::lsp {

std::span<const host::HandlerEntry> command_handlers() { return {}; }

}  // namespace orvem::lsp
