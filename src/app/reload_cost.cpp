/*
 * Counts the main window's terminals whose shell has a child process, and turns the count into the
 * text of the reload question. Any other window gets empty text.
 */
#include "app/reload_cost.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "modules/pty/child_processes.h"
#include "modules/pty/session.h"
#include "modules/pty/state.h"

namespace orvem::app {

// 0 gives empty text, 1 gives the singular sentence, and 3 gives "Programs are still running in 3
// terminals…", followed by "they keep running…".
std::string reload_cost_text(size_t busy) {
  if (busy == 0) return {};
  const std::string what = busy == 1 ? "A program is still running in one terminal. Loading the window again ends it"
                                     : "Programs are still running in " + std::to_string(busy) +
                                           " terminals. Loading the window again ends them";
  return what + "; until then " + (busy == 1 ? "it keeps" : "they keep") +
         " running, and the window loads again by itself once nothing runs any more.";
}

std::string reload_cost(host::App& app, std::string_view window) {
  if (window != "main") return {};
  std::vector<uint32_t> shells;
  {
    auto& state = app.state<pty::PtyState>();
    std::shared_lock g(state.mu);
    for (const auto& [id, session] : state.sessions) {
      // Sessions with no pid, or whose shell has exited, are not counted.
      if (session->pid() != 0 && !session->exited()) shells.push_back(session->pid());
    }
  }
  size_t busy = 0;
  for (uint32_t pid : shells) busy += pty::has_child_process(static_cast<pid_t>(pid)) ? 1 : 0;
  return reload_cost_text(busy);
}

}  // namespace orvem::app
