// The shell's facilities as the pages reach them: commands named "plugin:<facility>|<command>",
// checked against the grants before they run, then routed here. A facility adds its commands to a
// FacilityRouter; each handler runs on the main thread, reads its arguments with host::Args and
// replies through the request's responder exactly once (it may hand the work to the runtime first).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "host/app.h"
#include "host/ipc_wire.h"
#include "host/request.h"

namespace orvem::host {

struct FacilityCall {
  App& app;
  Request& req;
  std::string_view facility;
  std::string_view command;
  // The calling window's label.
  std::string window_label;
};

using FacilityHandler = std::function<void(FacilityCall&)>;

class FacilityRouter {
 public:
  void add(std::string_view facility, std::string_view command, FacilityHandler handler);
  // A command of an installed facility whose body is not built yet: rejected with `text`.
  void add_unavailable(std::string_view facility, std::string_view command, std::string text);

  bool has(std::string_view facility, std::string_view command) const;

  // A call that passed the grant check: "plugin {facility} not found" for a facility with no
  // commands, "Command {identifier} not found" for a command the facility does not have.
  void dispatch(App& app, Request& req, const ipc::FacilityName& name) const;

 private:
  std::map<std::string, std::map<std::string, FacilityHandler, std::less<>>, std::less<>> facilities_;
};

// How one call from a page finds its handler.
struct CallRoutes {
  const FacilityRouter* facilities = nullptr;
  // The grant check of a facility command for the calling window: Ok, or the refusal text.
  std::function<Status(std::string_view identifier, std::string_view window_label)> check_grant;
  // Commands of the host itself (test hooks); true when it took the request.
  std::function<bool(App&, Request&)> host_commands;
  // The program's own commands; false for a name that is none of them.
  std::function<bool(App&, Request&&)> dispatcher;
};

// Routes one accepted call, on the main thread; the request is replied exactly once.
void route_call(App& app, const CallRoutes& routes, Request&& req);

// The reply text of a granted command that is not built yet.
std::string unavailable_text(std::string_view facility, std::string_view command);

}  // namespace orvem::host
