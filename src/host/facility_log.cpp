/*
 * Sets up where log lines go and lets a page write into them. install_log_sinks sets the level to
 * Info and adds stdout before it needs a home folder, so a missing state folder still leaves
 * console logging in place. The file sink lives in a folder named by the identifier under the
 * state folder. The log command maps the page's level, message and optional target to one
 * log::write.
 */
#include "core/log.h"
#include "host/args.h"
#include "host/basic_facilities.h"
#include "host/facilities.h"
#include "host/paths.h"
#include "host/reply.h"

namespace orvem::host {

Status install_log_sinks(std::string_view identifier) {
  log::set_min_level(log::Level::Info);
  log::add_sink(log::stdout_sink());
  auto base = state_home();
  if (!base) return err("unknown state folder: no home directory");
  const std::string dir = *base + "/" + std::string(identifier);
  // The folder is private to the user (0700); if it cannot be made, the error is returned with the
  // stdout sink already installed.
  if (auto made = make_dirs(dir, 0700); !made) return made;
  log::add_sink(log::file_sink(dir + "/orvem.log", kLogFileLimit));
  return ok_status();
}

namespace {
// Levels as numbers (1 trace .. 5 error) or names.
std::optional<log::Level> level_of(const Json& v) {
  if (v.is_number_integer()) {
    // Only the whole numbers 1 to 5 map; 0 or 6 give nullopt and the caller replies with the list
    // of expected values.
    switch (v.get<int64_t>()) {
      case 1: return log::Level::Trace;
      case 2: return log::Level::Debug;
      case 3: return log::Level::Info;
      case 4: return log::Level::Warn;
      case 5: return log::Level::Error;
      default: return std::nullopt;
    }
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s == "trace") return log::Level::Trace;
    if (s == "debug") return log::Level::Debug;
    if (s == "info") return log::Level::Info;
    if (s == "warn") return log::Level::Warn;
    if (s == "error") return log::Level::Error;
  }
  return std::nullopt;
}
}  // namespace

void add_log_facility(FacilityRouter& router) {
  router.add("log", "log", [](FacilityCall& c) {
    const Args a(c.req);
    auto lv = a.required("level");
    if (!lv) return reply_error(c.req, lv.error());
    auto level = level_of(**lv);
    if (!level) return reply_error(c.req, a.frame("level", "expected 1 to 5 or trace, debug, info, warn, error"));
    auto message = a.text("message");
    if (!message) return reply_error(c.req, message.error());
    auto target = a.opt_text("target");
    if (!target) return reply_error(c.req, target.error());
    // An absent or empty target falls back to the calling window: from window "main" the line is
    // logged under "webview:main".
    const std::string t = *target && !(*target)->empty() ? "webview:" + **target : "webview:" + c.window_label;
    log::write(*level, t, *message);
    reply_ok(c.req);
  });
}

}  // namespace orvem::host
