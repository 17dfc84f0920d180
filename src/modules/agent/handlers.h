// The commands this area answers, by name.
#pragma once

#include <span>

#include "host/command.h"

namespace orvem::agent {

std::span<const host::HandlerEntry> command_handlers();

}  // namespace orvem::agent
