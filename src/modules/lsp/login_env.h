// The user's login environment: what the login shell and its start-up files export, captured once per
// process with `/usr/bin/env -0` and never refreshed. Programs that the user names (language servers,
// the `claude` tool) are started with it and found on its search path (locate_binary.h).
//
// The first reader runs the capture and may wait up to about ten seconds for the user's start-up
// files, so read it from the blocking pool, never from a task worker or the main thread. Readers that
// come while it runs wait for the same run; later readers get the stored map at once. An empty map
// means the capture failed: callers then use the process environment alone.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "modules/lsp/env_output.h"

namespace orvem::lsp {

// The process-wide LoginEnv.
const EnvMap& login_env();

// A child's whole environment ("NAME=VALUE"): this process's environment, LoginEnv on top of it, then
// `extra`; a later layer replaces an earlier value of the same name. Reads LoginEnv.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra = {});

struct LoginEnvCapture {
  std::string shell;  // SHELL, or "/bin/sh" when unset or not UTF-8; an empty SHELL is kept (and fails)
  std::chrono::milliseconds timeout{10000};
  // Once the shell has exited, how long a background job of its start-up files may keep the output
  // open before what has arrived is taken as it is.
  std::chrono::milliseconds exit_grace{300};
};

LoginEnvCapture default_login_env_capture();

// Runs `shell -l -i -c ...` in a session of its own with its input on /dev/null and reads its output
// on the thread "orvem-lsp-env-capture". At the time-out the shell's whole session is killed and
// reaped. Failures are logged as warnings and give an empty map; no variable is ever logged.
EnvMap capture_login_env(const LoginEnvCapture& how);

// A once-only LoginEnv; the process-wide one is one of these. Tests make their own.
class LoginEnvCell {
 public:
  explicit LoginEnvCell(std::function<LoginEnvCapture()> how) : how_(std::move(how)) {}
  const EnvMap& get();

 private:
  std::function<LoginEnvCapture()> how_;
  std::once_flag once_;
  EnvMap env_;
};

}  // namespace orvem::lsp
