#include "modules/stt/handlers.h"

namespace orvem::stt {

std::span<const host::HandlerEntry> command_handlers() { return {}; }

}  // namespace orvem::stt
