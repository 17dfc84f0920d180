// A command handler as an area offers it. The handler reads its arguments with host::Args in the
// documented order, does its work and replies through req.responder exactly once.
#pragma once

#include <span>
#include <string_view>

#include "host/app.h"
#include "host/request.h"

namespace orvem::host {

using Handler = void (*)(App& app, Request& req);

struct HandlerEntry {
  std::string_view name;
  Handler handler;
};

}  // namespace orvem::host
