// The parts of start-up and exit that do not need a window: the process entry's preparation, the
// managed states in their order, and the exit handler.
#pragma once

#include <optional>
#include <string>

#include "host/app.h"

namespace orvem::app {

// Reopens a closed standard stream on /dev/null, ignores SIGPIPE, names the thread "main".
void prepare_process();

// Registers, in order: PtyState, ShellState, SecretsState, FsWatchState, HistoryState, LspState,
// ClaudeState, SttState, ContentSearchState, WorkspaceRegistry (with its start roots), LaunchDir.
void register_managed_states(host::App& app, const std::optional<std::string>& launch_dir);

// Starts, off the main thread, what the first commands would otherwise wait for: the shell history.
// After register_managed_states.
void start_background_loads(host::App& app);

// On the loop's exit event: every language-server session is taken out and killed.
void on_exit_event(host::App& app);

}  // namespace orvem::app
