/*
 * Keeps a two-level table from facility name to command name to handler, and routes each page call
 * either into it or to the host's own commands and the program's dispatcher. route_call checks the
 * grant before a "plugin:" name is parsed or looked up, so an ungranted command is refused without
 * reaching any handler. Other names try the host commands first, then the dispatcher, and end in a
 * "not found" reply.
 */
#include "host/facilities.h"

#include "host/webview.h"

namespace orvem::host {

void FacilityRouter::add(std::string_view facility, std::string_view command, FacilityHandler handler) {
  auto it = facilities_.find(facility);
  // The inner map is created on first use, so facilities can register commands in any order;
  // insert_or_assign means a second add of the same command replaces the earlier handler.
  if (it == facilities_.end()) it = facilities_.emplace(std::string(facility), decltype(it->second){}).first;
  it->second.insert_or_assign(std::string(command), std::move(handler));
}

void FacilityRouter::add_unavailable(std::string_view facility, std::string_view command, std::string text) {
  add(facility, command, [text = std::move(text)](FacilityCall& call) { call.req.responder.reject(text); });
}

bool FacilityRouter::has(std::string_view facility, std::string_view command) const {
  auto it = facilities_.find(facility);
  return it != facilities_.end() && it->second.find(command) != it->second.end();
}

void FacilityRouter::dispatch(App& app, Request& req, const ipc::FacilityName& name) const {
  auto fit = facilities_.find(name.facility);
  // Returning the reject call ends dispatch with exactly one reply.
  if (fit == facilities_.end()) return req.responder.reject("plugin " + name.facility + " not found");
  auto cit = fit->second.find(name.command);
  if (cit == fit->second.end()) return req.responder.reject("Command " + req.name + " not found");
  // The window label is empty when the request has no webview.
  FacilityCall call{app, req, name.facility, name.command, req.webview ? req.webview->label() : std::string()};
  cit->second(call);
}

void route_call(App& app, const CallRoutes& routes, Request&& req) {
  if (req.name.rfind("plugin:", 0) == 0) {
    const std::string label = req.webview ? req.webview->label() : std::string();
    // With no grant check installed, every facility command is refused.
    if (!routes.check_grant) return req.responder.reject("Command " + req.name + " not allowed by ACL");
    if (auto granted = routes.check_grant(req.name, label); !granted) return req.responder.reject(granted.error());
    auto name = ipc::parse_facility_command(req.name);
    if (!name || !routes.facilities) return req.responder.reject("Command " + req.name + " not found");
    return routes.facilities->dispatch(app, req, *name);
  }
  // host_commands sees the request by reference and returns true only when it took it; the
  // dispatcher receives it by move.
  if (routes.host_commands && routes.host_commands(app, req)) return;
  if (routes.dispatcher && routes.dispatcher(app, std::move(req))) return;
  // The dispatcher leaves a name it does not know with us, unanswered.
  req.responder.reject("Command " + req.name + " not found");
}

std::string unavailable_text(std::string_view facility, std::string_view command) {
  static const std::map<std::string_view, std::string_view> kWhat = {
      {"updater", "self-update"},  {"menu", "application menus"}, {"tray", "tray icons"},
      {"image", "image resources"}, {"resources", "resource handles"},
  };
  auto it = kWhat.find(facility);
  if (it != kWhat.end()) return std::string(it->second) + " is not available yet";
  // A facility outside the table gets its full identifier, e.g. "clipboard" and "read" give
  // "plugin:clipboard|read is not available yet".
  return "plugin:" + std::string(facility) + "|" + std::string(command) + " is not available yet";
}

}  // namespace orvem::host
