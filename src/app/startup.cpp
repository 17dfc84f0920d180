/*
 * Process-level start-up and exit steps. prepare_process fixes up the standard streams, signals
 * and thread name. register_managed_states installs every module's state in a fixed order.
 * start_background_loads uses those states, and any that is absent is skipped through try_get.
 * on_exit_event drains and kills the language-server sessions.
 */
#include "app/startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/launch_dir.h"
#include "core/heap_policy.h"
#include "core/thread.h"
#include "host/paths.h"
#include "modules/claude/state.h"
#include "modules/fs/state.h"
#include "modules/git/runner.h"
#include "modules/history/loader.h"
#include "modules/history/state.h"
#include "modules/lsp/state.h"
#include "modules/pty/shell_init.h"
#include "modules/pty/state.h"
#include "modules/secrets/state.h"
#include "modules/shell/state.h"
#include "modules/stt/state.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/trust.h"

namespace orvem::app {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD fails with EBADF only for a closed descriptor. open returns the lowest free
    // descriptor, which is normally fd itself; otherwise that descriptor is duplicated onto fd and
    // closed.
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (n >= 0 && n != fd) {
        ::dup2(n, fd);
        ::close(n);
      }
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  keep_freed_memory_for_reuse();
  set_current_thread_name("main");
}

void register_managed_states(host::App& app, const std::optional<std::string>& launch_dir) {
  auto& s = app.states();
  s.manage(std::make_shared<pty::PtyState>());
  s.manage(std::make_shared<shell::ShellState>());
  s.manage(std::make_shared<secrets::SecretsState>());
  s.manage(std::make_shared<fs::FsWatchState>());
  s.manage(std::make_shared<history::HistoryState>());
  s.manage(std::make_shared<lsp::LspState>());
  s.manage(std::make_shared<claude::ClaudeState>());
  s.manage(std::make_shared<stt::SttState>());
  s.manage(std::make_shared<fs::ContentSearchState>());
  auto reg = std::make_shared<workspace::WorkspaceRegistry>();
  // default_working_dir reads the start-up directory, so these roots follow whatever
  // init_startup_dir stored before this call.
  workspace::add_start_roots(*reg, default_working_dir(), host::home_dir(), launch_dir);
  s.manage(std::move(reg));
  s.manage(std::make_shared<LaunchDir>(launch_dir));
  auto data = app.app_data_dir();
  // Without an app data directory, the trust list is built with no file.
  auto trusted = data ? std::make_shared<workspace::TrustedFolders>(*data + "/" + std::string(workspace::kTrustFileName))
                      : std::make_shared<workspace::TrustedFolders>();
  // git is run from many places of its module; each run asks the same list.
  git::set_trusted_folders(trusted);
  s.manage(std::move(trusted));
}

void start_background_loads(host::App& app) {
  if (auto history = app.states().try_get<history::HistoryState>()) history::start_history_load(std::move(history));
  // The first terminal's shell then starts without writing its integration files first.
  if (auto pty_state = app.states().try_get<pty::PtyState>()) pty::start_integration_install(std::move(pty_state));
}

void on_exit_event(host::App& app) {
  auto lsp_state = app.states().try_get<lsp::LspState>();
  if (!lsp_state) return;
  // drain() removes every session from the state, and each one is killed before it is dropped.
  for (auto& session : lsp_state->drain()) {
    session->kill();
    lsp::drop_lsp_session(std::move(session));
  }
}

}  // namespace orvem::app
