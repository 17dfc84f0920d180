// Which facility commands ("plugin:<facility>|<command>") the pages may call. The grants come from
// the facilities' permission manifests and one capability for the windows "main" and "settings",
// local content only; they are worked out once and never change.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvem::app {

struct GrantedCommand {
  bool local_only = true;
  std::vector<std::string> windows;   // window-label glob patterns
  std::vector<std::string> webviews;  // none
};

struct Permission {
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::vector<Json> scope;         // scope values of a permission that names no command
};

struct PermissionManifest {
  std::map<std::string, Permission> permissions;  // by name ("allow-close")
  std::vector<std::string> default_set;           // names, or "core:path:default" style references
};

struct FacilityScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

class PermissionAuthority {
 public:
  std::map<std::string, PermissionManifest> manifests;          // by facility key ("core:window")
  std::map<std::string, std::vector<GrantedCommand>> granted;    // by identifier
  std::map<std::string, std::vector<GrantedCommand>> denied;     // empty
  std::map<std::string, FacilityScope> scopes;                   // "opener"

  // Ok, or "Command {identifier} not allowed by ACL".
  Status check(std::string_view identifier, std::string_view window_label, bool local_content) const;
  // The opener's URL scope: allowed patterns ("*" is any run of characters) and none denied.
  bool opener_url_allowed(std::string_view url) const;
};

// The manifests and the capability, resolved into grants.
PermissionAuthority build_permission_authority();

// "*" matches any run of characters (including "/"), "?" one byte; everything else is literal.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orvem::app
