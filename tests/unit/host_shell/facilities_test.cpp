// How a call finds its handler (grants, facilities, the host's own commands, the dispatcher), and
// the facilities that need no window: event, app, path, log, autostart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "app/capabilities.h"
#include "app/dispatcher.h"
#include "app/startup.h"
#include "host/basic_facilities.h"
#include "host/facilities.h"
#include "scratch_dir.h"
#include "support/fake_webview.h"

namespace orvem::host {
namespace {

using testing::FakeWebView;
using testing::Reply;

// Fixture giving each test its own App whose calls go through route_call. Grants come from the
// permission authority and facilities from a router holding the app, event, path and log
// facilities. Names matched by neither go to the app's command dispatcher. Its one window is
// labelled "main".
struct Routed {
  App app;
  FacilityRouter router;
  CallRoutes routes;
  app::PermissionAuthority grants = app::build_permission_authority();
  std::shared_ptr<FakeWebView> main = std::make_shared<FakeWebView>("main");

  Routed() {
    app::register_managed_states(app, std::nullopt);
    routes.facilities = &router;
    // The lambda captures this, so grant checks read this object's grants, keyed by the command id
    // and the calling window's label. Tests may replace check_grant, for example to grant
    // everything.
    routes.check_grant = [this](std::string_view id, std::string_view label) { return grants.check(id, label, true); };
    routes.dispatcher = app::command_dispatcher;
    add_app_facility(router, AppInfo{"orvem", "0.9.0", "dev.orvem.desktop"});
    add_event_facility(router);
    // The appData base directory resolves to XDG_DATA_HOME followed by this identifier, as
    // PathFacility.Commands checks.
    add_path_facility(router, "dev.orvem.desktop");
    add_log_facility(router);
    app.add_webview(main);
  }

  // Routes one call from a window (main by default) and waits for its responder. A reply that has
  // not come within 30 seconds yields a default Reply, so a lost reply fails the test's checks
  // instead of hanging it.
  Reply call(const std::string& name, Json args = Json::object(), std::shared_ptr<FakeWebView> from = nullptr) {
    // Shared with the responder so the promise stays alive even if the responder fires after call
    // has stopped waiting.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto fut = promise->get_future();
    Request req;
    req.name = name;
    req.payload = std::move(args);
    req.webview = from ? from : main;
    req.responder = Responder([promise](bool ok, Json v) { promise->set_value(Reply{true, ok, std::move(v)}); });
    route_call(app, routes, std::move(req));
    if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Reply{};
    return fut.get();
  }
};

// The order the replies show: a name without the facility prefix goes to the dispatcher and must
// match exactly, so a trailing space is not found. A facility name first needs a grant for the
// window, and fails with the ACL text even when no such facility exists. Only after that is the
// facility looked up.
TEST(CallRouting, RepliesWithTheTextsThePageExpects) {
  Routed r;
  // A facility marked unavailable still answers its granted command, with this text as the error.
  r.router.add_unavailable("updater", "check", unavailable_text("updater", "check"));
  struct Case {
    const char* name;
    bool ok;
    Json value;
  } cases[] = {
      {"get_launch_dir", true, nullptr},
      {"git_status ", false, "Command git_status  not found"},
      {"plugin:app|version", true, "0.9.0"},
      {"plugin:app|name", true, "orvem"},
      {"plugin:window|maximize", false, "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|set_size", false, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:opener|open_path", false, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:nothing|here", false, "Command plugin:nothing|here not allowed by ACL"},
      {"plugin:updater|check", false, "self-update is not available yet"},
      // Granted, but this router has no such facility installed.
      {"plugin:store|get", false, "plugin store not found"},
  };
  for (const auto& c : cases) {
    Reply reply = r.call(c.name);
    ASSERT_TRUE(reply.done) << c.name;
    EXPECT_EQ(reply.ok, c.ok) << c.name;
    EXPECT_EQ(reply.value, c.value) << c.name;
  }
}

// Grants go by window label: "preview" has none for the app facility while "settings" does.
TEST(CallRouting, OtherWindowsCanCallNoFacility) {
  Routed r;
  auto other = std::make_shared<FakeWebView>("preview");
  Reply reply = r.call("plugin:app|version", Json::object(), other);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Command plugin:app|version not allowed by ACL");
  EXPECT_TRUE(r.call("plugin:app|version", Json::object(), std::make_shared<FakeWebView>("settings")).ok);
}

// With every grant allowed, a known facility lacking the command answers "Command ... not found",
// unlike an absent facility's "plugin X not found".
TEST(CallRouting, ACommandAFacilityLacksIsNotFound) {
  Routed r;
  r.router.add("app", "name", [](FacilityCall& c) { c.req.responder.resolve("x"); });
  // "event|listen" exists; a granted name the facility does not have:
  r.routes.check_grant = [](std::string_view, std::string_view) { return ok_status(); };
  EXPECT_EQ(r.call("plugin:event|nope").value, "Command plugin:event|nope not found");
}

// The hook returns true when it answered the request and false to pass it on to the dispatcher.
TEST(CallRouting, HostCommandsComeBeforeTheDispatcher) {
  Routed r;
  r.routes.host_commands = [](App&, Request& req) {
    if (req.name != "orvem_test_echo") return false;
    req.responder.resolve("echo");
    return true;
  };
  EXPECT_EQ(r.call("orvem_test_echo").value, "echo");
  EXPECT_TRUE(r.call("get_launch_dir").ok);
  // Without the hook, the dispatcher gets the name and does not know it.
  r.routes.host_commands = nullptr;
  EXPECT_EQ(r.call("orvem_test_echo").value, "Command orvem_test_echo not found");
}

// emit reaches every registered page, while emit_to reaches only the window with the target label.
// So settings gets both events and main only the first. An emit without a payload delivers null.
TEST(EventFacility, EmitsToEveryPageOrToOneWindow) {
  Routed r;
  auto settings = std::make_shared<FakeWebView>("settings");
  r.app.add_webview(settings);
  EXPECT_TRUE(r.call("plugin:event|emit", {{"event", "orvem:settings-tab"}, {"payload", "models"}}).ok);
  EXPECT_TRUE(r.call("plugin:event|emit_to", {{"target", "settings"}, {"event", "only:settings"}}).ok);
  ASSERT_EQ(r.main->events().size(), 1u);
  EXPECT_EQ(r.main->events()[0].payload, "models");
  ASSERT_EQ(settings->events().size(), 2u);
  EXPECT_EQ(settings->events()[1].name, "only:settings");
  EXPECT_EQ(settings->events()[1].payload, nullptr);
}

// Each listen call gets a new id, even for the same event. Names that are empty or hold spaces,
// semicolons, quotes or newlines are refused, and a refused emit reaches no page.
TEST(EventFacility, ListenGivesDistinctIdsAndNamesAreChecked) {
  Routed r;
  Reply a = r.call("plugin:event|listen", {{"event", "fs:changed"}});
  Reply b = r.call("plugin:event|listen", {{"event", "fs:changed"}});
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_NE(a.value, b.value);
  EXPECT_TRUE(r.call("plugin:event|unlisten", {{"event", "fs:changed"}, {"eventId", a.value}}).ok);
  for (const char* bad : {"", "has space", "semi;colon", "quote\"", "new\nline"}) {
    Reply reply = r.call("plugin:event|emit", {{"event", bad}});
    EXPECT_FALSE(reply.ok) << bad;
  }
  EXPECT_TRUE(r.main->events().empty());
}

// "." parts and extra slashes go, and ".." removes the previous part. At the root it is dropped
// ("/../x" gives "/x"), while a relative path keeps what it cannot remove ("a/../../b" gives
// "../b").
TEST(PathFacility, NormalizesLexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/./b/../c//", "/a/c"}, {"/../x", "/x"},   {"a/../../b", "../b"}, {"", "."},
      {"./", "."},               {"/", "/"},         {"a//b/", "a/b"},      {"../../", "../.."},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

TEST(PathFacility, Commands) {
  Routed r;
  testing::ScratchDir dir;
  testing::ScopedEnv data("XDG_DATA_HOME", dir.path());
  EXPECT_EQ(r.call("plugin:path|resolve_directory", {{"directory", "appData"}, {"path", "x/../y.json"}}).value,
            dir.path() + "/dev.orvem.desktop/y.json");
  EXPECT_EQ(r.call("plugin:path|resolve_directory", {{"directory", "nowhere"}}).value,
            "unknown base directory `nowhere`");
  // join concatenates and then normalizes, so /a/b/../c gives /a/c. resolve restarts at each
  // absolute part, so /c and d give /c/d.
  EXPECT_EQ(r.call("plugin:path|join", {{"paths", {"/a", "b/", "../c"}}}).value, "/a/c");
  EXPECT_EQ(r.call("plugin:path|resolve", {{"paths", {"/a", "b", "/c", "d"}}}).value, "/c/d");
  EXPECT_EQ(r.call("plugin:path|dirname", {{"path", "/a/b.txt"}}).value, "/a");
  EXPECT_EQ(r.call("plugin:path|extname", {{"path", "/a/b.tar.gz"}}).value, "gz");
  // A name that only starts with a dot has no extension, which is an error.
  EXPECT_FALSE(r.call("plugin:path|extname", {{"path", "/a/.bashrc"}}).ok);
  EXPECT_EQ(r.call("plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}).value, "b");
  EXPECT_EQ(r.call("plugin:path|is_absolute", {{"path", "rel/x"}}).value, false);
  EXPECT_EQ(r.call("plugin:path|normalize", {{"path", 5}}).value,
            "invalid args `path` for command `plugin:path|normalize`: invalid type: integer `5`, expected a string");
}

// Levels may be numbers or names. A number out of range or a missing message is refused.
TEST(LogFacility, ChecksTheLevel) {
  Routed r;
  EXPECT_TRUE(r.call("plugin:log|log", {{"level", 3}, {"message", "hello from the page"}}).ok);
  EXPECT_TRUE(r.call("plugin:log|log", {{"level", "warn"}, {"message", "w"}, {"target", "ui"}}).ok);
  EXPECT_FALSE(r.call("plugin:log|log", {{"level", 9}, {"message", "m"}}).ok);
  EXPECT_FALSE(r.call("plugin:log|log", {{"level", 3}}).ok);
}

// The path is quoted and escaped twice: a quote, $ or backslash gets a backslash, and every
// backslash is then doubled. So a quote appears in the file as two backslashes and a quote, and %
// is doubled.
TEST(Autostart, EntryQuotesTheProgramPath) {
  struct Case {
    const char* exe;
    const char* exec_line;
  } cases[] = {
      {"/usr/bin/orvem", "Exec=\"/usr/bin/orvem\""},
      {"/opt/my apps/orvem", "Exec=\"/opt/my apps/orvem\""},
      {"/opt/a\"b/orvem", "Exec=\"/opt/a\\\\\"b/orvem\""},
      {"/opt/$HOME/orvem", "Exec=\"/opt/\\\\$HOME/orvem\""},
      {"/opt/back\\slash", "Exec=\"/opt/back\\\\\\\\slash\""},
      {"/opt/100%/orvem", "Exec=\"/opt/100%%/orvem\""},
  };
  for (const auto& c : cases) {
    auto entry = autostart_entry(c.exe, "orvem");
    ASSERT_TRUE(entry) << c.exe;
    EXPECT_NE(entry->find(std::string(c.exec_line) + "\n"), std::string::npos) << *entry;
    EXPECT_NE(entry->find("Name=Orvem\n"), std::string::npos);
    EXPECT_NE(entry->find("Icon=dev.orvem.desktop\n"), std::string::npos) << "the installed launcher's icon";
  }
  // A newline cannot be written inside one Exec line, so no entry is made.
  EXPECT_FALSE(autostart_entry("/opt/new\nline", "orvem"));
}

// The test's router holds only the autostart facility and is declared before r, so it outlives r's
// pointer to it. Enabling writes under XDG_CONFIG_HOME, and a second disable still succeeds.
TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  testing::ScratchDir dir;
  testing::ScopedEnv cfg("XDG_CONFIG_HOME", dir.path());
  FacilityRouter router;
  add_autostart_facility(router, "orvem");
  Routed r;
  r.routes.facilities = &router;
  EXPECT_EQ(r.call("plugin:autostart|is_enabled").value, false);
  ASSERT_TRUE(r.call("plugin:autostart|enable").ok);
  EXPECT_EQ(r.call("plugin:autostart|is_enabled").value, true);
  const std::string path = dir.path() + "/autostart/orvem.desktop";
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"/"), std::string::npos);
  ASSERT_TRUE(r.call("plugin:autostart|disable").ok);
  EXPECT_EQ(r.call("plugin:autostart|is_enabled").value, false);
  EXPECT_TRUE(r.call("plugin:autostart|disable").ok);
}

// The codeset and the @ modifier are dropped and the underscore becomes a hyphen. The C locale
// gives none.
TEST(OsFacility, LocaleComesFromTheEnvironment) {
  testing::ScopedEnv all("LC_ALL", "de_AT.UTF-8@euro");
  EXPECT_EQ(user_locale(), "de-AT");
  testing::ScopedEnv c("LC_ALL", "C");
  EXPECT_EQ(user_locale(), std::nullopt);
}

}  // namespace
}  // namespace orvem::host
