/*
 * Names the three provider commands and gives each its handler, as a span over a static table that
 * outlives every call.
 */
#include "modules/net/handlers.h"

#include "modules/net/commands.h"

namespace orvem::net {

std::span<const host::HandlerEntry> command_handlers() {
  static constexpr host::HandlerEntry kHandlers[] = {
      {"ai_http_request", &cmd_ai_http_request},
      {"ai_http_stream", &cmd_ai_http_stream},
      {"lm_ping", &cmd_lm_ping},
  };
  return kHandlers;
}

}  // namespace orvem::net
