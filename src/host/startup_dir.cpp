/*
 * Holds the process-wide startup directory, written once through std::call_once; a nullopt passed
 * first also counts as the setting.
 */
#include "host/startup_dir.h"

#include <mutex>
#include <new>

namespace orvem::host {

namespace {
std::optional<std::string> g_startup_dir;
std::once_flag g_startup_once;
}  // namespace

void set_startup_dir_once(const std::optional<std::string>& dir) {
  std::call_once(g_startup_once, [&] { g_startup_dir = dir; });
}

const std::optional<std::string>& startup_dir() { return g_startup_dir; }

void reset_startup_dir_for_tests() {
  g_startup_dir.reset();
  // Constructing a fresh once_flag in place lets call_once run again.
  new (&g_startup_once) std::once_flag();
}

}  // namespace orvem::host
