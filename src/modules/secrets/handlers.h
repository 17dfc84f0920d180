// The commands this area answers, by name.
#pragma once

#include <span>

#include "host/command.h"

namespace orvem::secrets {

std::span<const host::HandlerEntry> command_handlers();

}  // namespace orvem::secrets
