// The program's 108 commands: name, mode, the arguments in reading order, and the handler.
//
// A handler reads its arguments with host::Args in the listed order (the first failure rejects the
// call and nothing runs), does its work and replies through req.responder exactly once. Mode main
// runs the handler on the main thread inside the dispatcher; mode task runs it on a runtime worker,
// and its blocking work goes to the blocking pool.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "host/app.h"
#include "host/command.h"
#include "host/request.h"

namespace orvem::app {

enum class Mode { Main, Task };

using host::Handler;

struct CommandSpec {
  std::string_view name;
  Mode mode;
  // Arguments in reading order, "key:kind" joined by ","; kinds: text text? u16 u32 u32? int? bool
  // bool? texts texts? map bytes record=NAME records=NAME workspace channel raw. Empty: no argument.
  std::string_view args;
};

std::span<const CommandSpec> command_table();

// The handler of a command, from the area that owns it (never null: the program does not start
// while a command of the table has none).
Handler handler_for(const CommandSpec& spec);

// Every area's handler bindings, in registration order.
std::vector<host::HandlerEntry> command_bindings();

// The first problem with a set of bindings (a name that is no command, a command bound twice, a null
// handler, a command left without a handler), or none. The program refuses to start with a problem.
std::optional<std::string> check_bindings(std::span<const host::HandlerEntry> bindings);

// Exact, case-sensitive lookup; allocates nothing.
const CommandSpec* find_command(std::string_view name);

// Reads every argument of `spec` as its kind says; the first error text, or none.
std::optional<std::string> read_declared_args(const CommandSpec& spec, const host::Request& req);

}  // namespace orvem::app
