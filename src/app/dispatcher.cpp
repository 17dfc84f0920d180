/*
 * Routes a named command to its handler from the table. Main-mode commands run inline on the
 * dispatcher's thread. Task-mode commands have their request moved into a shared pointer, so it
 * outlives this call, and their handler runs on the runtime.
 */
#include "app/dispatcher.h"

#include <memory>

#include "app/command_table.h"

namespace orvem::app {

namespace {
void run_command(const CommandSpec& spec, host::App& app, host::Request& req) { handler_for(spec)(app, req); }
}  // namespace

bool command_dispatcher(host::App& app, host::Request&& req) {
  const CommandSpec* spec = find_command(req.name);
  if (!spec) return false;
  if (spec->mode == Mode::Main) {
    run_command(*spec, app, req);
    return true;
  }
  auto owned = std::make_shared<host::Request>(std::move(req));
  // The task holds spec by pointer and app by reference, so both must outlive it. owned keeps the
  // request alive until the handler returns.
  app.runtime().spawn([spec, &app, owned] { run_command(*spec, app, *owned); });
  return true;
}

}  // namespace orvem::app
