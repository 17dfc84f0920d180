// The entry of every named command from the pages that is not a facility's. Runs on the main thread.
// Returns false for a name that is none of the program's commands (the host then rejects the call
// with "Command {name} not found"); otherwise the request was taken and is replied exactly once.
#pragma once

#include "host/app.h"
#include "host/request.h"

namespace orvem::app {

bool command_dispatcher(host::App& app, host::Request&& req);

}  // namespace orvem::app
