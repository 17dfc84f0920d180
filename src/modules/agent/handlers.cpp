/*
 * Maps three command names to handlers. Each handler reads the "agent" text argument and replies
 * with the argument's error when it is missing or not text. Otherwise it passes the name to the
 * hooks functions and replies with their outcome.
 */
#include "modules/agent/handlers.h"

#include "host/args.h"
#include "host/reply.h"
#include "modules/agent/hooks.h"

namespace orvem::agent {

namespace {

void cmd_agent_enable_hooks(host::App&, host::Request& req) {
  auto name = host::Args(req).text("agent");
  if (!name) return host::reply_error(req, name.error());
  host::reply_status(req, enable_hooks(*name));
}

void cmd_agent_disable_hooks(host::App&, host::Request& req) {
  auto name = host::Args(req).text("agent");
  if (!name) return host::reply_error(req, name.error());
  host::reply_status(req, disable_hooks(*name));
}

void cmd_agent_hooks_status(host::App&, host::Request& req) {
  auto name = host::Args(req).text("agent");
  if (!name) return host::reply_error(req, name.error());
  // An unknown agent, a missing file or an unreadable file all come back as false here, never as
  // an error.
  host::reply_ok(req, hooks_status(*name));
}

}  // namespace

std::span<const host::HandlerEntry> command_handlers() {
  static constexpr host::HandlerEntry kHandlers[] = {
      {"agent_enable_hooks", &cmd_agent_enable_hooks},
      {"agent_disable_hooks", &cmd_agent_disable_hooks},
      {"agent_hooks_status", &cmd_agent_hooks_status},
  };
  return kHandlers;
}

}  // namespace orvem::agent
