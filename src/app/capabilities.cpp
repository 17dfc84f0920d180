/*
 * Builds, once, the table of which facility commands pages may call, and answers queries against
 * it. facility_data lists each facility's commands and default set. build_manifests turns every
 * command into an allow permission and a deny permission, and adds the opener's URL scope.
 * build_permission_authority expands main_capability's references through those manifests, default
 * sets depth-first, into granted, denied and scope entries keyed by command identifier.
 * PermissionAuthority::check and opener_url_allowed then only read those maps, matching window
 * labels and URLs with glob_match.
 */
#include "app/capabilities.h"

#include <set>

#include "core/fatal.h"

namespace orvem::app {

namespace {

// A facility's commands; each gets the pair "allow-<command>" / "deny-<command>" ("_" written "-").
// Only commands this program grants or deliberately withholds are listed; the shell's other
// permissions matter to nobody here.
struct FacilityData {
  // The manifest key that references put before the permission name, such as "core:window". "core"
  // itself has no commands and only gathers other facilities' default sets.
  const char* key;
  // Each entry becomes two permissions in build_manifests: "set_icon" gives "allow-set-icon",
  // which allows it, and "deny-set-icon", which denies it.
  std::vector<const char*> commands;
  // Entries without a colon name a permission of this same facility. Entries with one, such as
  // "core:path:default", are full references that expand resolves through split_ref.
  std::vector<const char*> default_set;
};

// Replaces every underscore with a hyphen and keeps all other characters, so "emit_to" becomes
// "emit-to".
std::string permission_suffix(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// Rebuilt on each call. A command listed under a facility but left out of its default set, like
// core:window's "maximize", still gets permissions, but the capability never references them.
std::vector<FacilityData> facility_data() {
  return {
      {"core", {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
        "supports_multiple_windows", "app_show", "app_hide", "default_window_icon", "set_app_theme"},
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event",
       {"listen", "unlisten", "emit", "emit_to"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"new", "from_bytes", "from_path", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"},
       {"allow-append", "allow-create-default", "allow-get", "allow-insert", "allow-is-checked",
        "allow-is-enabled", "allow-items", "allow-new", "allow-popup", "allow-prepend", "allow-remove",
        "allow-remove-at", "allow-set-accelerator", "allow-set-as-app-menu", "allow-set-as-help-menu-for-nsapp",
        "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp", "allow-set-checked",
        "allow-set-enabled", "allow-set-icon", "allow-set-text", "allow-text"}},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       {"allow-get-by-id", "allow-new", "allow-remove-by-id", "allow-set-icon", "allow-set-icon-as-template",
        "allow-set-icon-with-as-template", "allow-set-menu", "allow-set-show-menu-on-left-click",
        "allow-set-temp-dir-path", "allow-set-title", "allow-set-tooltip", "allow-set-visible"}},
      {"core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools", "create_webview",
        "create_webview_window", "set_webview_size", "set_webview_position"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "destroy",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
        "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
        "scene_identifier", "set_focus", "set_title", "show", "start_dragging", "theme", "title",
        "toggle_maximize",
        // Withheld: size, position, decorations, stacking, creating windows.
        "maximize", "unmaximize", "set_size", "set_position", "set_always_on_top", "set_decorations",
        "set_fullscreen", "set_resizable", "hide", "create"},
       {"allow-activity-name", "allow-available-monitors", "allow-current-monitor", "allow-cursor-position",
        "allow-get-all-windows", "allow-inner-position", "allow-inner-size", "allow-internal-toggle-maximize",
        "allow-is-always-on-top", "allow-is-closable", "allow-is-decorated", "allow-is-enabled",
        "allow-is-focused", "allow-is-fullscreen", "allow-is-maximizable", "allow-is-maximized",
        "allow-is-minimizable", "allow-is-minimized", "allow-is-resizable", "allow-is-visible",
        "allow-monitor-from-point", "allow-outer-position", "allow-outer-size", "allow-primary-monitor",
        "allow-scale-factor", "allow-scene-identifier", "allow-theme", "allow-title"}},
      {"autostart", {"enable", "disable", "is_enabled"}, {"allow-enable", "allow-disable", "allow-is-enabled"}},
      {"log", {"log"}, {"allow-log"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"},
       {"allow-batch", "allow-cancel", "allow-check-permissions", "allow-create-channel",
        "allow-delete-channel", "allow-get-active", "allow-get-pending", "allow-is-permission-granted",
        "allow-list-channels", "allow-notify", "allow-permission-state", "allow-register-action-types",
        "allow-register-listener", "allow-remove-active", "allow-request-permission", "allow-show"}},
      {"opener",
       {"open_url", "reveal_item_in_dir", "open_path"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"os",
       {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version", "hostname"},
       {"allow-arch", "allow-exe-extension", "allow-family", "allow-locale", "allow-os-type", "allow-platform",
        "allow-version"}},
      {"process", {"exit", "restart"}, {"allow-exit", "allow-restart"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
        "save", "set", "values"},
       {"allow-clear", "allow-delete", "allow-entries", "allow-get", "allow-get-store", "allow-has",
        "allow-keys", "allow-length", "allow-load", "allow-reload", "allow-reset", "allow-save", "allow-set",
        "allow-values"}},
      {"updater",
       {"check", "download", "install", "download_and_install"},
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
      {"window-state",
       {"filename", "restore_state", "save_window_state"},
       {"allow-filename", "allow-restore-state", "allow-save-window-state"}},
  };
}

// The one capability: both windows, local content only.
struct Capability {
  // Window-label glob patterns. These are literal labels, so glob_match requires exact equality.
  std::vector<std::string> windows;
  // When true, a grant applies only to calls marked as coming from local content.
  bool local_only;
  // References of the form "<manifest key>:<name>", where the name is a permission or "default"
  // for the key's default set.
  std::vector<std::string> permissions;
};

// Every reference here must resolve through the manifests, or expand stops through fatal. Some are
// also reachable through a default set (core:event:allow-listen through core:default), which only
// yields duplicate grants.
Capability main_capability() {
  return {{"main", "settings"},
          true,
          {"core:default", "core:event:allow-listen", "core:event:allow-unlisten", "core:window:allow-close",
           "core:window:allow-destroy", "core:window:allow-minimize", "core:window:allow-toggle-maximize",
           "core:window:allow-set-focus", "core:window:allow-set-title", "core:window:allow-show",
           "core:window:allow-start-dragging", "core:window:allow-internal-toggle-maximize",
           "core:window:allow-is-maximized", "autostart:default", "autostart:allow-enable",
           "autostart:allow-disable", "autostart:allow-is-enabled", "log:default", "notification:default",
           "opener:default", "os:default", "process:default", "store:default", "updater:default",
           "window-state:default"}};
}

// A facility with n commands gets 2n permissions: core:resources, with "close", gets exactly
// "allow-close" and "deny-close".
std::map<std::string, PermissionManifest> build_manifests() {
  std::map<std::string, PermissionManifest> out;
  for (const FacilityData& f : facility_data()) {
    PermissionManifest m;
    for (const char* cmd : f.commands) {
      std::string suffix = permission_suffix(cmd);
      m.permissions["allow-" + suffix].allow.push_back(cmd);
      m.permissions["deny-" + suffix].deny.push_back(cmd);
    }
    for (const char* p : f.default_set) m.default_set.push_back(p);
    out.emplace(f.key, std::move(m));
  }
  // Runs after the loop because the opener manifest must already exist. at() turns a missing
  // "opener" entry into an exception instead of an empty manifest.
  PermissionManifest& opener = out.at("opener");
  // allow-default-urls names no command, so operator[] creates it here with empty allow and deny
  // lists. build_permission_authority treats such a permission as scope-only.
  Permission& urls = opener.permissions["allow-default-urls"];
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    urls.scope.push_back(Json{{"url", pattern}});
  return out;
}

// "core:window" -> "window"; plugin keys are their own facility name.
std::string facility_of(std::string_view key) {
  // Strips the five characters of "core:". A key of exactly "core" is returned whole.
  if (key.starts_with("core:")) return std::string(key.substr(5));
  return std::string(key);
}

// One reference. expand appends only references whose permission exists in the manifest, so later
// lookups with at() find them.
struct PermissionRef {
  std::string key;   // manifest key
  std::string name;  // permission name, or "default"
};

PermissionRef split_ref(std::string_view ref) {
  // Splits at the last colon, so "core:window:allow-close" gives "core:window" and "allow-close",
  // and "opener:default" gives "opener" and "default".
  size_t colon = ref.rfind(':');
  if (colon == std::string_view::npos) fatal("permission reference without a facility: " + std::string(ref));
  return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
}

// Expands a reference into (manifest key, permission name) pairs, default sets recursively, in order.
void expand(const std::map<std::string, PermissionManifest>& manifests, const PermissionRef& ref,
            std::vector<std::string>& stack, std::vector<PermissionRef>& out) {
  auto it = manifests.find(ref.key);
  if (it == manifests.end()) fatal("permission of an unknown facility: " + ref.key);
  // A concrete permission is checked against its manifest and appended as is. Duplicates are kept.
  if (ref.name != "default") {
    if (!it->second.permissions.contains(ref.name)) fatal("unknown permission: " + ref.key + ":" + ref.name);
    out.push_back(ref);
    return;
  }
  // The stack records the full set name, e.g. "core:default", so a set reached again while it is
  // still being expanded is a cycle.
  std::string set_name = ref.key + ":default";
  // Only the current chain is on the stack, so one set reached along two separate paths expands
  // twice without error.
  for (const std::string& s : stack)
    if (s == set_name) fatal("default sets refer to each other: " + set_name);
  stack.push_back(set_name);
  // Members expand in their listed order, which keeps out in depth-first order.
  for (const std::string& member : it->second.default_set) {
    if (member.find(':') == std::string::npos)
      expand(manifests, {ref.key, member}, stack, out);
    else
      expand(manifests, split_ref(member), stack, out);
  }
  // Popped so that sibling branches may reach this set again.
  stack.pop_back();
}

}  // namespace

// Resolves each reference of the capability and turns each resolved permission's command lists
// into identifier-keyed entries. A new authority is built on every call.
PermissionAuthority build_permission_authority() {
  PermissionAuthority auth;
  auth.manifests = build_manifests();
  Capability cap = main_capability();

  std::vector<PermissionRef> resolved;
  for (const std::string& p : cap.permissions) {
    // A fresh stack for each top-level reference, because cycle detection concerns only one
    // expansion chain.
    std::vector<std::string> stack;
    expand(auth.manifests, split_ref(p), stack, resolved);
  }

  // One grant value, copied into every list: the capability's local_only flag and window patterns,
  // with no webviews.
  GrantedCommand grant{cap.local_only, cap.windows, {}};
  for (const PermissionRef& ref : resolved) {
    // Cannot throw, because expand only appended references whose manifest and permission it had
    // found.
    const Permission& perm = auth.manifests.at(ref.key).permissions.at(ref.name);
    std::string facility = facility_of(ref.key);
    // Identifiers use the facility without "core:" and the original command name, e.g.
    // "plugin:window|set_focus". A permission reached twice pushes the grant twice, which check
    // tolerates.
    for (const std::string& cmd : perm.allow) auth.granted["plugin:" + facility + "|" + cmd].push_back(grant);
    // Neither main_capability nor any default set names a deny- permission, so this adds nothing
    // and denied stays empty.
    for (const std::string& cmd : perm.deny) auth.denied["plugin:" + facility + "|" + cmd].push_back(grant);
    // Only a permission that names no command contributes scope. Here that is opener's
    // allow-default-urls, which fills scopes["opener"].allow with its four URL patterns; no deny
    // list is ever filled.
    if (perm.allow.empty() && perm.deny.empty() && !perm.scope.empty()) {
      FacilityScope& scope = auth.scopes[facility];
      for (const Json& v : perm.scope) scope.allow.push_back(v);
    }
  }
  return auth;
}

namespace {

// Local-only grants reject non-local content before window labels are looked at. Otherwise any
// matching pattern is enough, and an empty pattern list matches nothing.
bool grant_applies(const GrantedCommand& g, std::string_view window_label, bool local_content) {
  if (g.local_only && !local_content) return false;
  for (const std::string& pattern : g.windows)
    if (glob_match(pattern, window_label)) return true;
  return false;
}

// Values without a string "url" member are skipped rather than reported.
bool url_matches_any(const std::vector<Json>& patterns, std::string_view url) {
  for (const Json& p : patterns) {
    auto it = p.find("url");
    if (it != p.end() && it->is_string() && glob_match(it->get_ref<const std::string&>(), url)) return true;
  }
  return false;
}

}  // namespace

// Deny entries are consulted first and win over any grant. An identifier with no applicable grant,
// including one found in neither map, gets the same refusal. Example: "plugin:window|close" from
// "main" with local content passes, while the same call from "settings" with remote content is
// refused.
Status PermissionAuthority::check(std::string_view identifier, std::string_view window_label,
                                  bool local_content) const {
  std::string refusal = "Command " + std::string(identifier) + " not allowed by ACL";
  if (auto d = denied.find(std::string(identifier)); d != denied.end())
    for (const GrantedCommand& g : d->second)
      if (grant_applies(g, window_label, local_content)) return err(refusal);
  if (auto a = granted.find(std::string(identifier)); a != granted.end())
    for (const GrantedCommand& g : a->second)
      if (grant_applies(g, window_label, local_content)) return ok_status();
  return err(refusal);
}

bool PermissionAuthority::opener_url_allowed(std::string_view url) const {
  auto it = scopes.find("opener");
  if (it == scopes.end()) return false;
  return url_matches_any(it->second.allow, url) && !url_matches_any(it->second.deny, url);
}

// Both pattern and text must be fully consumed. On "*", star records the pattern position after
// the run of stars and mark records the text position. On a later mismatch, matching resumes at
// star with the star absorbing one more byte. Example: "h*t" against "hat": h matches, star=2,
// mark=1; 't' fails against 'a', so t=2; 't' then matches and p reaches 3.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, never exponential.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star = p;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars were skipped, so "abc*" matches "abc", and an empty text matches only an empty
  // or all-star pattern.
  return p == pattern.size();
}

}  // namespace orvem::app
