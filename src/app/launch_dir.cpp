/*
 * Works out the directory that terminals start in. launch_dir_from_args picks the first directory
 * argument. init_startup_dir stores, once, either that directory or a usable current directory (or
 * nothing) in host storage. default_working_dir falls back further to the home directory and "/".
 * is_usable_default_dir refuses the root, the executable's folder and paths inside an application
 * bundle.
 */
#include "app/launch_dir.h"

#include <atomic>
#include <utility>

#include "core/paths.h"
#include "core/text.h"
#include "host/paths.h"
#include "host/startup_dir.h"

namespace orvem::app {

std::optional<std::string> launch_dir_from_args(const std::vector<std::string>& argv) {
  // argv[0] is skipped. Arguments starting with '-' count as options, and arguments that cannot be
  // canonicalized are passed over.
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!arg.empty() && arg[0] == '-') continue;
    auto canon = paths::canonicalize(arg);
    if (!canon) continue;
    if (paths::is_dir(*canon)) return text::utf8_lossy(*canon);
  }
  return std::nullopt;
}

namespace {
// The value itself lives in host/startup_dir so that the areas can read it without depending on app/.
std::once_flag g_startup_once;
}  // namespace

void init_startup_dir(const std::optional<std::string>& launch_dir) {
  // Only the first call decides. A launch directory that has since stopped being a directory falls
  // through to the current directory.
  std::call_once(g_startup_once, [&] {
    if (launch_dir && paths::is_dir(*launch_dir)) {
      host::set_startup_dir_once(*launch_dir);
      return;
    }
    auto cwd = paths::current_dir();
    // An unusable current directory stores nothing. default_working_dir then makes the same check
    // again and reaches the home directory.
    host::set_startup_dir_once(cwd && is_usable_default_dir(*cwd) ? std::optional<std::string>(std::move(*cwd))
                                                                    : std::nullopt);
  });
}

const std::optional<std::string>& startup_dir() { return host::startup_dir(); }

void reset_startup_dir_for_tests() {
  host::reset_startup_dir_for_tests();
  // std::once_flag cannot be assigned, so a fresh one is constructed in place to let init run
  // again.
  new (&g_startup_once) std::once_flag();
}

bool is_usable_default_dir(const std::string& path) {
  if (!paths::is_dir(path)) return false;
  // "/" itself, "//" and "/." consist of the root alone.
  if (paths::same_components(path, "/")) return false;
  if (auto exe = paths::current_exe()) {
    const std::string exe_dir = paths::parent(*exe);
    if (!exe_dir.empty()) {
      auto a = paths::canonicalize(exe_dir);
      auto b = paths::canonicalize(path);
      // The canonical paths are compared both as text and component by component, so spelling
      // differences still match.
      if (a && b && (*a == *b || paths::same_components(*a, *b))) return false;
    }
  }
  // A path containing ".app/Contents/" lies inside a macOS application bundle.
  if (text::utf8_lossy(path).find(".app/Contents/") != std::string::npos) return false;
  return true;
}

std::string default_working_dir() {
  if (const auto& s = startup_dir()) return *s;
  if (auto cwd = paths::current_dir(); cwd && is_usable_default_dir(*cwd)) return *cwd;
  if (auto home = host::home_dir()) return *home;
  return "/";
}

}  // namespace orvem::app
