// The optional `workspace` argument: the local machine, or a Linux distribution under WSL on a
// Windows host (data only on this platform).
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "host/args.h"

namespace orvem::workspace {

struct WorkspaceEnv {
  enum class Kind { Local, Wsl };
  Kind kind = Kind::Local;
  std::string distro;  // Wsl only

  static WorkspaceEnv local() { return {}; }
  static WorkspaceEnv wsl(std::string d) { return {Kind::Wsl, std::move(d)}; }
  bool is_wsl() const { return kind == Kind::Wsl; }
  bool operator==(const WorkspaceEnv&) const = default;

  // `Local`, or `Wsl { distro: "NAME" }`.
  std::string debug_text() const;
};

// Reads `workspace`: absent, null or a payload that is not an object give none; the object form
// {"kind": "local"|"wsl", "distro"} and the array form ["wsl", "NAME"] are accepted.
Result<std::optional<WorkspaceEnv>> read_workspace_arg(const host::Args& args);

// The error of every WSL operation on this platform.
std::string wsl_unavailable_error(std::string distro);

}  // namespace orvem::workspace
