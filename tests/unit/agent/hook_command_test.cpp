// The installed hook commands, run by real shells inside a real pseudo-terminal the way an agent runs
// them, print exactly what the terminal's agent-signal parser turns into agent events.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "core/json.h"
#include "core/process.h"
#include "modules/agent/hooks.h"
#include "modules/pty/agent_signal.h"
#include "platform/pty.h"

namespace orvem::agent {
namespace {

using namespace std::chrono_literals;
using pty::AgentSignal;
using pty::AgentSignalKind;

struct TerminalRun {
  std::string output;  // everything the terminal received
  proc::ExitStatus status;
};

std::vector<std::string> shells() {
  std::vector<std::string> found;
  for (const char* s : {"/bin/sh", "/bin/bash", "/usr/bin/zsh"}) {
    if (::access(s, X_OK) == 0) found.emplace_back(s);
  }
  return found;
}

// `shell -c command` as session leader on a new terminal, so /dev/tty is that terminal.
TerminalRun run_in_terminal(const std::string& shell, const std::string& command, bool in_our_terminal) {
  TerminalRun run;
  auto pair = platform::open_pty({});
  EXPECT_TRUE(pair) << pair.error();
  if (!pair) return run;
  proc::SpawnOptions o;
  o.program = shell;
  o.args = {"-c", command};
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  if (in_our_terminal) o.env->push_back("ORVEM_TERMINAL=1");
  auto child = platform::spawn_in_pty(*pair, std::move(o));
  EXPECT_TRUE(child) << child.error();
  if (!child) return run;
  // The terminal's output ends (EIO) once the shell has exited and closed its end.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const int fd = pair->master.get();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      ADD_FAILURE() << "terminal output did not end";
      (*child)->kill(SIGKILL);
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      run.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  run.status = (*child)->wait();
  return run;
}

std::string osc(const std::string& payload) { return "\x1b]" + payload + "\x07"; }

TEST(HookCommands, PrintTheNotificationsTheTerminalTurnsIntoAgentEvents) {
  const std::vector<std::string> statuses = {"working", "attention", "working", "finished"};
  for (const auto& shell : shells()) {
    for (const auto& agent : agent_hook_table()) {
      const std::string name(agent.name);
      SCOPED_TRACE(shell + " " + name);
      std::vector<AgentSignal> got;
      pty::AgentSignalParser parser(7, [&](const AgentSignal& s) { got.push_back(s); });
      for (const auto& status : statuses) {
        const TerminalRun r = run_in_terminal(shell, hook_command(agent, status), true);
        EXPECT_TRUE(r.status.success()) << r.output;
        if (agent.stdout_form) {
          // claude answers with JSON and writes the sequence in it to its terminal itself. The
          // signed-in agent cannot run here, so the test plays that part with the hook's answer.
          EXPECT_EQ(r.output, R"({"terminalSequence":"\u001b]777;notify;Orvem;)" + status + R"(\u0007"})");
          const Json answer = Json::parse(r.output, nullptr, false);
          ASSERT_TRUE(answer.is_object()) << r.output;
          const std::string seq = answer.value("terminalSequence", "");
          EXPECT_EQ(seq, osc("777;notify;Orvem;" + status));
          parser.scan_chunk(seq);
        } else {
          // The notification goes to the terminal, the empty answer to the agent (here: the same
          // terminal, after it).
          EXPECT_EQ(r.output, osc("777;notify;Orvem;" + name + ";" + status) + "{}");
          parser.scan_chunk(r.output);
        }
      }
      const std::vector<AgentSignal> want = {
          {7, AgentSignalKind::Started, name},
          {7, AgentSignalKind::Attention, std::nullopt},
          {7, AgentSignalKind::Working, std::nullopt},
          {7, AgentSignalKind::Finished, std::nullopt},
      };
      EXPECT_EQ(got, want);
    }
  }
}

TEST(HookCommands, OutsideOurTerminalsPrintNoNotificationAndSucceed) {
  for (const auto& shell : shells()) {
    for (const auto& agent : agent_hook_table()) {
      SCOPED_TRACE(shell + " " + std::string(agent.name));
      const std::string command = hook_command(agent, "finished");
      // Another terminal: ORVEM_TERMINAL unset.
      const TerminalRun r = run_in_terminal(shell, command, false);
      EXPECT_TRUE(r.status.success());
      EXPECT_EQ(r.output, agent.stdout_form ? "" : "{}");

      // No terminal at all (the agent runs its hooks detached) with ORVEM_TERMINAL set: the answer is
      // still there and the hook still succeeds.
      proc::SpawnOptions o;
      o.program = shell;
      o.args = {"-c", command};
      o.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "ORVEM_TERMINAL=1"};
      o.new_session = true;
      proc::RunOptions ro;
      ro.timeout = 20s;
      auto out = proc::run(std::move(o), ro);
      ASSERT_TRUE(out) << out.error();
      EXPECT_TRUE(out->status.success()) << out->stderr_bytes;
      if (agent.stdout_form) {
        EXPECT_EQ(out->stdout_bytes, R"({"terminalSequence":"\u001b]777;notify;Orvem;finished\u0007"})");
      } else {
        EXPECT_EQ(out->stdout_bytes, "{}");
      }
    }
  }
}

}  // namespace
}  // namespace orvem::agent
