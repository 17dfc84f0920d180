/*
 * Checks the permission authority built by build_permission_authority: its granted and denied
 * command tables, its per-facility manifests, its opener URL scope, and the glob matcher used for
 * window labels. Most tests share one authority through authority(). The test that adds a denial
 * builds its own copy instead. Command ids have the form "plugin:<facility>|<command>". check()
 * takes an id, a window label and whether the calling content is local, and every refusal quotes
 * the id exactly as it was passed.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/capabilities.h"

namespace orvem::app {
namespace {

// Built on the first call and reused by every later test. It is const, so a test that needs to
// change the tables must build its own authority.
const PermissionAuthority& authority() {
  static const PermissionAuthority auth = build_permission_authority();
  return auth;
}

// The exact refusal text check() must return. It is built from the id as the caller passed it, not
// from a normalised form.
std::string refusal(const std::string& id) { return "Command " + id + " not allowed by ACL"; }

TEST(Grants, AreThe152CommandsOfTheCapability) {
  const auto& granted = authority().granted;
  // Counts distinct ids, not grant entries: seven ids carry two entries each, so there are more
  // entries than ids.
  EXPECT_EQ(granted.size(), 152u);
  EXPECT_TRUE(authority().denied.empty());

  std::map<std::string, int> per_facility;
  for (const auto& [id, grants] : granted) {
    ASSERT_TRUE(id.starts_with("plugin:")) << id;
    size_t bar = id.find('|');
    ASSERT_NE(bar, std::string::npos) << id;
    // Takes the facility name between the 7-character "plugin:" prefix and the bar. For
    // "plugin:app|version" the bar is at 10, so substr(7, 3) gives "app".
    ++per_facility[id.substr(7, bar - 7)];
    for (const GrantedCommand& g : grants) {
      EXPECT_TRUE(g.local_only) << id;
      // Every grant names exactly these two window labels, in this order, and no webview labels.
      // The Check tests below rely on this.
      EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "settings"})) << id;
      EXPECT_TRUE(g.webviews.empty()) << id;
    }
  }
  // The eighteen counts add up to the 152 ids checked above, so a command that is added, dropped
  // or moved between facilities breaks this map.
  const std::map<std::string, int> expected = {
      {"app", 8},   {"autostart", 3}, {"event", 4},       {"image", 5},  {"log", 1},
      {"menu", 22}, {"notification", 16}, {"opener", 2},  {"os", 7},     {"path", 8},
      {"process", 2}, {"resources", 1}, {"store", 14},    {"tray", 12},  {"updater", 4},
      {"webview", 4}, {"window-state", 3}, {"window", 36},
  };
  EXPECT_EQ(per_facility, expected);
  // A named command catches a renamed entry that leaves every count unchanged.
  EXPECT_TRUE(granted.contains("plugin:app|shell_version"));
}

TEST(Grants, CommandsReachedTwiceCarryTwoEntries) {
  const std::set<std::string> doubled = {
      "plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
      "plugin:event|listen", "plugin:event|unlisten", "plugin:window|internal_toggle_maximize",
      "plugin:window|is_maximized"};
  // Only these seven ids hold two grant entries and every other id holds one, so entries for the
  // same id are not merged.
  for (const auto& [id, grants] : authority().granted)
    EXPECT_EQ(grants.size(), doubled.contains(id) ? 2u : 1u) << id;
}

TEST(Manifests, AreNineteenWithTheirDefaultSets) {
  const auto& m = authority().manifests;
  EXPECT_EQ(m.size(), 19u);
  // "core" has no permissions of its own, yet its default set still names nine.
  EXPECT_EQ(m.at("core").permissions.size(), 0u);
  EXPECT_EQ(m.at("core").default_set.size(), 9u);
  EXPECT_EQ(m.at("core:window").default_set.size(), 28u);
  EXPECT_EQ(m.at("opener").permissions.size(), 7u);
  // Every command has its allow-/deny- pair.
  EXPECT_EQ(m.at("opener").permissions.at("allow-open-path").allow, std::vector<std::string>{"open_path"});
  EXPECT_EQ(m.at("opener").permissions.at("deny-open-path").deny, std::vector<std::string>{"open_path"});
  EXPECT_EQ(m.at("core:window").permissions.at("allow-set-always-on-top").allow,
            std::vector<std::string>{"set_always_on_top"});
}

TEST(Check, AllowsGrantedCommandsInBothWindows) {
  for (const char* window : {"main", "settings"}) {
    for (const char* id : {"plugin:window|start_dragging", "plugin:window|toggle_maximize", "plugin:window|close",
                           "plugin:process|restart", "plugin:updater|check", "plugin:updater|download",
                           "plugin:updater|install", "plugin:updater|download_and_install",
                           "plugin:opener|open_url", "plugin:store|set", "plugin:app|version"}) {
      // true marks the caller as local content. Both window labels named by the grants must pass.
      Status s = authority().check(id, window, true);
      EXPECT_TRUE(s.ok()) << window << " " << id << ": " << (s.ok() ? "" : s.error());
    }
  }
}

TEST(Check, RefusesWithTheIdentifierAsCalled) {
  struct Case {
    const char* id;
    const char* window;
    bool local;
  };
  // The first six ids have no grant at all. The rest are granted ids that fail through the window
  // label, remote content, or a one-character change in the id.
  const Case cases[] = {
      {"plugin:window|maximize", "main", true},
      {"plugin:window|set_size", "settings", true},
      {"plugin:window|set_always_on_top", "main", true},
      {"plugin:window|create", "main", true},
      {"plugin:opener|open_path", "main", true},
      {"plugin:nothing|at_all", "main", true},
      {"plugin:window|close", "other", true},      // another window label
      {"plugin:window|close", "main-2", true},     // patterns are whole-label
      {"plugin:window|close", "", true},
      {"plugin:window|close", "main", false},      // remote content
      {"plugin:Window|close", "main", true},       // exact, case-sensitive
      {"plugin:window|close ", "main", true},
  };
  for (const Case& c : cases) {
    Status s = authority().check(c.id, c.window, c.local);
    ASSERT_FALSE(s.ok()) << c.id << " in " << c.window;
    // The message echoes the id as called, including a trailing space or a capital letter.
    EXPECT_EQ(s.error(), refusal(c.id));
  }
}

TEST(Check, DoubledGrantsBehaveLikeSingleOnes) {
  for (const char* id : {"plugin:event|listen", "plugin:autostart|enable"}) {
    EXPECT_TRUE(authority().check(id, "main", true).ok()) << id;
    EXPECT_TRUE(authority().check(id, "settings", true).ok()) << id;
    // Two entries do not widen the set of windows or let remote content in: each entry alone
    // already refuses these calls.
    EXPECT_FALSE(authority().check(id, "other", true).ok()) << id;
    EXPECT_FALSE(authority().check(id, "main", false).ok()) << id;
  }
}

TEST(Check, ADeniedEntryWinsOverAGrant) {
  PermissionAuthority auth = build_permission_authority();
  // The denial is added to a private copy, so the shared authority keeps an empty denied table,
  // which the first test checks.
  auth.denied["plugin:window|close"].push_back(GrantedCommand{true, {"settings"}, {}});
  EXPECT_TRUE(auth.check("plugin:window|close", "main", true).ok());
  Status s = auth.check("plugin:window|close", "settings", true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), refusal("plugin:window|close"));
}

TEST(OpenerScope, AllowsWebMailAndPhoneLinksOnly) {
  const auto& scope = authority().scopes;
  ASSERT_EQ(scope.size(), 1u);
  EXPECT_EQ(scope.at("opener").allow.size(), 4u);
  EXPECT_TRUE(scope.at("opener").deny.empty());

  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a/b?c=d", true},
      {"http://localhost:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+441234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"smb://server/share", false},
      {"", false},
      {" https://example.com", false},
      {"HTTPS://example.com", false},
  };
  // Matching is exact and case-sensitive from the first character: an uppercase scheme, a leading
  // space and the empty string are all refused.
  for (const Case& c : cases) EXPECT_EQ(authority().opener_url_allowed(c.url), c.allowed) << c.url;
}

TEST(GlobMatch, StarAndQuestionMark) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},       {"main", "mains", false},   {"main", "mai", false},
      {"*", "", true},              {"*", "a/b", true},         {"https://*", "https://", true},
      {"a*b*c", "axxbyyc", true},   {"a*b*c", "axxbyy", false}, {"?", "a", true},
      {"?", "", false},             {"**", "x", true},          {"a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  // "*" matches empty text and crosses "/", and "?" needs exactly one character. The last case has
  // many ways to place its stars but none that ends in "b", so it must come out false.
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace orvem::app
