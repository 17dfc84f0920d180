// Managed states at start-up and the exit handler's language-server drain.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "app/launch_dir.h"
#include "app/startup.h"
#include "core/paths.h"
#include "host/paths.h"
#include "core/process.h"
#include "modules/claude/state.h"
#include "modules/fs/state.h"
#include "modules/history/state.h"
#include "modules/lsp/state.h"
#include "modules/pty/state.h"
#include "modules/secrets/state.h"
#include "modules/shell/state.h"
#include "modules/stt/state.h"
#include "modules/workspace/registry.h"
#include "support/temp_dir.h"

namespace orvem::app {
namespace {

TEST(Startup, RegistersEveryStateWithTheStartRootsAndTheLaunchDirectory) {
  orvem::testing::TempDir launch;
  host::App app;
  register_managed_states(app, launch.path() + "/.");
  auto& s = app.states();
  EXPECT_TRUE(s.try_get<pty::PtyState>());
  EXPECT_TRUE(s.try_get<shell::ShellState>());
  EXPECT_TRUE(s.try_get<secrets::SecretsState>());
  EXPECT_TRUE(s.try_get<fs::FsWatchState>());
  EXPECT_TRUE(s.try_get<history::HistoryState>());
  EXPECT_TRUE(s.try_get<lsp::LspState>());
  EXPECT_TRUE(s.try_get<claude::ClaudeState>());
  EXPECT_TRUE(s.try_get<stt::SttState>());
  EXPECT_TRUE(s.try_get<fs::ContentSearchState>());
  // Terminals, git and language servers may work in the launch directory, the home directory and the
  // default working directory from the first command on; the launch directory counts in its
  // canonical form.
  const auto& reg = s.get<workspace::WorkspaceRegistry>();
  const std::set<std::string> roots = reg.roots();
  EXPECT_TRUE(roots.count(launch.path())) << "the launch directory";
  if (auto home = host::home_dir()) {
    EXPECT_TRUE(reg.contains(*paths::canonicalize(*home)));
  }
  EXPECT_TRUE(reg.contains(*paths::canonicalize(default_working_dir())));
  EXPECT_FALSE(roots.count(launch.path() + "/."));
  // The page is handed the launch directory once.
  EXPECT_EQ(s.get<LaunchDir>().take(), launch.path() + "/.");
  EXPECT_EQ(s.get<LaunchDir>().take(), std::nullopt);
}

TEST(StartupDeathTest, RegisteringATypeTwiceEndsTheProcess) {
  EXPECT_DEATH(
      {
        host::StateRegistry r;
        r.manage(std::make_shared<lsp::LspState>());
        r.manage(std::make_shared<lsp::LspState>());
      },
      "state for type 'orvem_lib::modules::lsp::LspState' is already being managed");
}

std::shared_ptr<lsp::LspSession> start_server() {
  proc::SpawnOptions o;
  o.program = "/bin/sh";
  // A server and a child of its own, both in its group.
  o.args = {"-c", "sleep 100 & cat >/dev/null; wait"};
  o.stdin_mode = proc::Stdio::Pipe;
  o.new_process_group = true;
  auto child = proc::spawn(o);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return std::make_shared<lsp::LspSession>(std::move(*child));
}

TEST(Exit, DrainsAndKillsEveryLanguageServerGroup) {
  host::App app;
  register_managed_states(app, std::nullopt);
  auto& st = app.state<lsp::LspState>();
  std::vector<std::shared_ptr<lsp::LspSession>> held;
  for (uint32_t id = 1; id <= 3; ++id) {
    auto s = start_server();
    held.push_back(s);
    st.sessions[id] = s;
  }
  const pid_t group = held[0]->child().pid();

  on_exit_event(app);

  EXPECT_TRUE(st.sessions.empty());
  for (auto& s : held) {
    auto status = s->child().wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
  }
  // The whole group went, the background sleep included.
  for (int i = 0; i < 100 && ::kill(-group, 0) == 0; ++i) usleep(20000);
  EXPECT_NE(::kill(-group, 0), 0);
}

TEST(Exit, WithoutTheLanguageServerStateEndsQuietly) {
  // The exit event can come before the states were registered (a start that failed early): looking
  // a state up with get<> there would end the process instead.
  host::App app;
  on_exit_event(app);
}

}  // namespace
}  // namespace orvem::app
