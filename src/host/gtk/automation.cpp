// Automation, for the end-to-end tests only (the --automation switch): WebKitWebDriver drives the
// main window's web view, and a few test-only commands let a test stream on a channel, echo a raw
// call, emit from a worker thread, place stand-in language-server sessions, set a window's geometry
// and watch how long the main thread is held. None of this exists without the switch.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/process.h"
#include "host/args.h"
#include "host/gtk/main_thread.h"
#include "host/gtk/shell.h"
#include "host/reply.h"
#include "modules/lsp/state.h"

namespace orvem::host::gtk {

namespace {
constexpr std::string_view kTarget = "orvem_lib::host::automation";

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  ShellWindow* main = shell->window("main");
  if (!main || !webkit_web_view_is_controlled_by_automation(main->view())) return nullptr;
  return main->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  log::info(kTarget, std::string("automation session ") + webkit_automation_session_get_id(session) + " started");
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context().config.product_name.c_str());
  const auto& v = shell->context().package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

// The outcome of the last stream that ended, for a test whose page was reloaded meanwhile.
std::mutex g_stream_mu;
Json g_last_stream = nullptr;

// {channel, count, raw?, size?, sizes?}: sends `count` numbered messages from a worker thread, JSON
// {"n": i} or raw bytes ("i\n" padded to `size`, or to sizes[i % sizes.length]: with "." or, given
// sizes, with every byte value, the k-th padding byte being (i + k) % 256), stopping at the first send
// that fails; then replies {sent, count}.
void test_stream(App& app, Request& req) {
  const Args a(req);
  auto channel = a.channel("channel");
  if (!channel) return reply_error(req, channel.error());
  auto count = a.u32("count");
  if (!count) return reply_error(req, count.error());
  auto raw = a.opt_bool("raw");
  if (!raw) return reply_error(req, raw.error());
  auto size = a.opt_u32("size");
  if (!size) return reply_error(req, size.error());
  auto sizes_arg = a.optional("sizes");
  if (!sizes_arg) return reply_error(req, sizes_arg.error());
  std::vector<uint32_t> sizes;
  if (const Json* v = *sizes_arg) {
    if (!v->is_array()) return reply_error(req, a.frame("sizes", "not an array"));
    for (const Json& e : *v) {
      if (!e.is_number_unsigned() || e.get<uint64_t>() > (64u << 20)) return reply_error(req, a.frame("sizes", "not a size"));
      sizes.push_back(e.get<uint32_t>());
    }
  }
  auto owned = std::make_shared<Request>(std::move(req));
  std::thread([owned, ch = *channel, n = *count, raw = raw->value_or(false), size = size->value_or(0), sizes] {
    uint32_t sent = 0;
    for (uint32_t i = 0; i < n; ++i) {
      bool ok = false;
      if (raw) {
        std::string bytes = std::to_string(i) + "\n";
        if (sizes.empty()) {
          if (bytes.size() < size) bytes.append(size - bytes.size(), '.');
        } else {
          const size_t want = sizes[i % sizes.size()];
          for (size_t k = 0; bytes.size() < want; ++k) bytes += static_cast<char>((i + k) % 256);
        }
        ok = ch.send_bytes(std::move(bytes));
      } else {
        ok = ch.send(Json{{"n", i}});
      }
      if (!ok) break;
      ++sent;
    }
    // Also in the log, for a test whose page (and driver session) went with a crash.
    log::info(kTarget, "test stream ended after " + std::to_string(sent) + " of " + std::to_string(n) + " messages");
    Json outcome{{"sent", sent}, {"count", n}};
    {
      std::lock_guard g(g_stream_mu);
      g_last_stream = outcome;
    }
    reply_ok(*owned, std::move(outcome));
  }).detach();
}

// orvem_test_call_times: when each call since the last asking arrived, in microseconds.

// {on}: a heartbeat on the main thread, every millisecond above the priority of calls and page
// messages; turned off, replies {longestMs, beats}: the longest the thread was held between two.
struct MainThreadWatch {
  guint source = 0;
  int64_t last_us = 0;
  int64_t longest_us = 0;
  uint64_t beats = 0;
};
MainThreadWatch g_watch;  // main thread

gboolean watch_beat(gpointer) {
  const int64_t now = g_get_monotonic_time();
  g_watch.longest_us = std::max(g_watch.longest_us, now - g_watch.last_us);
  g_watch.last_us = now;
  ++g_watch.beats;
  return G_SOURCE_CONTINUE;
}

void test_main_thread_watch(Request& req) {
  auto on = Args(req).boolean("on");
  if (!on) return reply_error(req, on.error());
  if (g_watch.source) g_source_remove(g_watch.source);
  g_watch.source = 0;
  if (*on) {
    g_watch = MainThreadWatch{};
    g_watch.last_us = g_get_monotonic_time();
    g_watch.source = g_timeout_add_full(G_PRIORITY_HIGH, 1, watch_beat, nullptr, nullptr);
    return reply_ok(req);
  }
  reply_ok(req, Json{{"longestMs", static_cast<double>(g_watch.longest_us) / 1000.0}, {"beats", g_watch.beats}});
}

// Any payload: replies what arrived, {raw, length, bytes (first 64), headers}.
void test_echo(App&, Request& req) {
  Json out = Json::object();
  out["raw"] = req.is_raw();
  if (const std::string* body = req.raw()) {
    out["length"] = body->size();
    Json bytes = Json::array();
    for (size_t i = 0; i < body->size() && i < 64; ++i) bytes.push_back(static_cast<uint8_t>((*body)[i]));
    out["bytes"] = std::move(bytes);
  } else {
    out["json"] = *req.json();
  }
  Json headers = Json::object();
  for (auto& [k, v] : req.headers) headers[k] = v;
  out["headers"] = std::move(headers);
  reply_ok(req, std::move(out));
}

// {event, payload}: emitted to every window from a worker thread; replies whether a page took it.
void test_emit(App& app, Request& req) {
  const Args a(req);
  auto event = a.text("event");
  if (!event) return reply_error(req, event.error());
  auto payload = a.optional("payload");
  if (!payload) return reply_error(req, payload.error());
  Json p = *payload ? **payload : Json(nullptr);
  auto owned = std::make_shared<Request>(std::move(req));
  App* ap = &app;
  std::thread([ap, owned, name = *event, p = std::move(p)] { reply_ok(*owned, ap->emit_global_event(name, p)); }).detach();
}

// {count}: starts `count` stand-in language servers (a sleeping child each, in its own process
// group) and places them in the language-server state; replies their pids.
void test_lsp_standins(App& app, Request& req) {
  const Args a(req);
  auto count = a.u32("count");
  if (!count) return reply_error(req, count.error());
  auto& state = app.state<lsp::LspState>();
  Json pids = Json::array();
  for (uint32_t i = 0; i < *count; ++i) {
    proc::SpawnOptions opts;
    opts.program = "sleep";
    opts.args = {"600"};
    opts.stdin_mode = proc::Stdio::Pipe;
    opts.new_process_group = true;
    auto child = proc::spawn(opts);
    if (!child) return reply_error(req, child.error());
    pids.push_back((*child)->pid());
    auto session = std::make_shared<lsp::LspSession>(std::move(*child));
    std::lock_guard g(state.mu);
    state.sessions[state.next_id.fetch_add(1)] = std::move(session);
  }
  reply_ok(req, std::move(pids));
}

bool host_command(Shell& shell, App& app, Request& req) {
  if (req.name == "orvem_test_stream") return test_stream(app, req), true;
  if (req.name == "orvem_test_echo") return test_echo(app, req), true;
  if (req.name == "orvem_test_call_times") {
    Json times = Json::array();
    for (int64_t t : shell.take_call_times()) times.push_back(t);
    return reply_ok(req, std::move(times)), true;
  }
  if (req.name == "orvem_test_last_stream") {
    std::lock_guard g(g_stream_mu);
    return reply_ok(req, g_last_stream), true;
  }
  if (req.name == "orvem_test_emit") return test_emit(app, req), true;
  if (req.name == "orvem_test_main_thread_watch") return test_main_thread_watch(req), true;
  if (req.name == "orvem_test_lsp_standins") return test_lsp_standins(app, req), true;
  if (req.name == "orvem_test_set_window_rect") {
    const Args a(req);
    auto label = a.text("label");
    auto x = a.u32("x"), y = a.u32("y"), w = a.u32("width"), h = a.u32("height");
    if (!label || !x || !y || !w || !h) return reply_error(req, "expected label, x, y, width, height"), true;
    ShellWindow* win = shell.window(*label);
    if (!win) return reply_error(req, "window not found: " + *label), true;
    gtk_window_move(win->window(), static_cast<int>(*x), static_cast<int>(*y));
    gtk_window_resize(win->window(), static_cast<int>(*w), static_cast<int>(*h));
    return reply_ok(req), true;
  }
  return false;
}
}  // namespace

void enable_automation(Shell& shell) {
  log::warn(kTarget, "automation is on: WebDriver may drive the main window and test commands are enabled");
  webkit_web_context_set_automation_allowed(shell.web_context(), TRUE);
  g_signal_connect(shell.web_context(), "automation-started", G_CALLBACK(on_automation_started), &shell);
  Shell* s = &shell;
  shell.set_host_commands([s](App& app, Request& req) { return host_command(*s, app, req); });
}

}  // namespace orvem::host::gtk
