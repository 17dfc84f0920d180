/*
 * Serves the page's event commands. emit broadcasts through the App, and emit_to sends to each
 * webview whose label matches. listen and unlisten only validate their arguments and hand out or
 * accept ids. Every command checks the event name with valid_event_name before it acts.
 */
#include <atomic>

#include "host/args.h"
#include "host/basic_facilities.h"
#include "host/facilities.h"
#include "host/reply.h"
#include "host/webview.h"

namespace orvem::host {

// Accepts only ASCII letters, digits and "-", "/", ":" and "_", and never an empty name:
// "app:ready" passes, "app ready" fails.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {
constexpr std::string_view kBadName = "only alphanumeric characters, `-`, `/`, `:` and `_` are allowed in event names";

Result<std::string> event_name(const Args& a) {
  auto name = a.text("event");
  if (!name) return name;
  if (!valid_event_name(*name)) return err(std::string(kBadName));
  return name;
}

Json payload_of(const Args& a) {
  auto p = a.optional("payload");
  // An absent payload is sent as JSON null.
  return p && *p ? **p : Json(nullptr);
}
}  // namespace

void add_event_facility(FacilityRouter& router) {
  router.add("event", "emit", [](FacilityCall& c) {
    const Args a(c.req);
    auto name = event_name(a);
    if (!name) return reply_error(c.req, name.error());
    (void)c.app.emit_global_event(*name, payload_of(a));
    reply_ok(c.req);
  });
  router.add("event", "emit_to", [](FacilityCall& c) {
    const Args a(c.req);
    auto target = a.text("target");
    if (!target) return reply_error(c.req, target.error());
    auto name = event_name(a);
    if (!name) return reply_error(c.req, name.error());
    const Json payload = payload_of(a);
    // A target that matches no window is not an error and still replies ok; each window with that
    // label gets the event.
    for (auto& wv : c.app.webviews()) {
      if (wv->label() == *target) (void)wv->emit(*name, payload);
    }
    reply_ok(c.req);
  });
  // Listeners live in the page; the host hands out their ids and checks the names.
  router.add("event", "listen", [](FacilityCall& c) {
    // A function-local static shared by all calls and threads: ids start at 1 and only grow, so
    // two listens from any windows get 1 and then 2.
    static std::atomic<uint32_t> next_id{1};
    const Args a(c.req);
    auto name = event_name(a);
    if (!name) return reply_error(c.req, name.error());
    reply_ok(c.req, next_id.fetch_add(1));
  });
  router.add("event", "unlisten", [](FacilityCall& c) {
    const Args a(c.req);
    auto name = event_name(a);
    if (!name) return reply_error(c.req, name.error());
    // The id must be a 32-bit number, but the host keeps no listener state to remove.
    auto id = a.u32("eventId");
    if (!id) return reply_error(c.req, id.error());
    reply_ok(c.req);
  });
}

}  // namespace orvem::host
