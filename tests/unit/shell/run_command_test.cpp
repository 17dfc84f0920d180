// shell_run_command with the real /bin/sh: output, status, caps, time-outs and directories.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "core/log.h"
#include "core/paths.h"
#include "fixture.h"
#include "support/log_capture.h"

namespace orvem::shell {
namespace {

using Clock = std::chrono::steady_clock;

class RunCommand : public ShellFixture {
 protected:
  Json run(Json args) { return ok("shell_run_command", std::move(args)); }

  // Ends a descendant that a test left holding the pipes; its pid was printed by the command.
  static void kill_printed_pid(const std::string& stdout_text) {
    const long pid = std::strtol(stdout_text.c_str(), nullptr, 10);
    ASSERT_GT(pid, 1) << stdout_text;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
};

TEST_F(RunCommand, ReportsOutputAndStatus) {
  EXPECT_EQ(run({{"command", "  echo hi  "}}).dump(),
            R"({"stdout":"hi\n","stderr":"","exit_code":0,"timed_out":false,"truncated":false})");
  EXPECT_EQ(run({{"command", "exit 3"}})["exit_code"], 3);
  const Json failed = run({{"command", "echo oops >&2; false"}});
  EXPECT_EQ(failed["stderr"], "oops\n");
  EXPECT_EQ(failed["exit_code"], 1);
  // Standard input is the null device: a reader ends at once.
  EXPECT_EQ(run({{"command", "cat; echo done"}})["stdout"], "done\n");
  EXPECT_EQ(run({{"command", "printf 'a\\377b'"}})["stdout"], "a\xEF\xBF\xBD" "b");
}

TEST_F(RunCommand, SignalledShellHasNoExitCode) {
  const Json r = run({{"command", "kill -9 $$"}});
  EXPECT_TRUE(r["exit_code"].is_null());
  EXPECT_EQ(r["timed_out"], false);
}

TEST_F(RunCommand, OutputPastTheCapIsTruncatedWithTheRealStatus) {
  const Json r = run({{"command", "head -c 300000 /dev/zero | tr '\\0' a; head -c 10 /dev/zero >&2; exit 7"}});
  EXPECT_EQ(r["stdout"].get<std::string>(), std::string(262144, 'a'));
  EXPECT_EQ(r["stderr"].get<std::string>().size(), 10u);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["exit_code"], 7);
}

TEST_F(RunCommand, TimeOutReturnsOnTimeEvenWhenADescendantHoldsThePipes) {
  const auto start = Clock::now();
  const Json r = run({{"command", "sleep 100 & echo $!; exec sleep 10"}, {"timeoutSecs", 1}});
  const auto took = Clock::now() - start;
  kill_printed_pid(r["stdout"]);
  EXPECT_EQ(r["timed_out"], true);
  EXPECT_TRUE(r["exit_code"].is_null());
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(5));  // 1 s and the drain grace; far below the 100 s descendant
}

TEST_F(RunCommand, ShellThatEndsBeforeItsDescendantRepliesAfterTheGrace) {
  const auto start = Clock::now();
  const Json r = run({{"command", "sleep 100 & echo $!; exit 4"}, {"timeoutSecs", 60}});
  kill_printed_pid(r["stdout"]);
  EXPECT_EQ(r["exit_code"], 4);
  EXPECT_EQ(r["timed_out"], false);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(RunCommand, DirectoriesAreCheckedAndTrimmed) {
  const std::string sub = root.mkdir("sub dir");
  EXPECT_EQ(run({{"command", "pwd"}, {"cwd", "  " + sub + " "}})["stdout"], sub + "\n");

  // Outside every root: the check's text, and nothing ran.
  const std::string flag = outside / "ran";
  EXPECT_EQ(error("shell_run_command", {{"command", "touch " + flag}, {"cwd", outside.path()}}),
            "cwd is outside the authorized workspace: " + outside.path());
  EXPECT_FALSE(paths::exists(flag));
  EXPECT_EQ(error("shell_run_command", {{"command", "true"}, {"cwd", root / "missing"}}),
            "cwd not accessible: No such file or directory (os error 2)");

  // A blank directory means none, and so does one given with a WSL workspace: the program's own.
  const std::string own = *paths::current_dir();
  EXPECT_EQ(run({{"command", "pwd -P"}, {"cwd", "   "}})["stdout"], own + "\n");
  EXPECT_EQ(run({{"command", "pwd -P"}, {"cwd", sub}, {"workspace", {{"kind", "wsl"}, {"distro", "Debian"}}}})["stdout"],
            own + "\n");
}

TEST_F(RunCommand, ArgumentAndCommandErrors) {
  EXPECT_EQ(error("shell_run_command", {{"command", " \t\n "}}), "empty command");
  // The empty command is refused before the directory is looked at.
  EXPECT_EQ(error("shell_run_command", {{"command", ""}, {"cwd", outside.path()}}), "empty command");
  EXPECT_EQ(error("shell_run_command", Json::object()),
            "invalid args `command` for command `shell_run_command`: command shell_run_command missing required key "
            "command");
  EXPECT_EQ(error("shell_run_command", {{"command", "true"}, {"timeoutSecs", -1}}),
            "invalid args `timeoutSecs` for command `shell_run_command`: invalid value: integer `-1`, expected u64");
}

TEST_F(RunCommand, OutputAndCommandsNeverReachTheLog) {
  std::vector<std::string> lines;
  {
    orvem::testing::LogCapture logs(log::Level::Trace);
    run({{"command", "echo SECRET-OUT; echo SECRET-ERR >&2"}});
    error("shell_run_command", {{"command", "echo SECRET-CMD"}, {"cwd", outside.path()}});
    lines = logs.lines();
  }
  for (const auto& l : lines) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
}

TEST_F(RunCommand, RunsDoNotHoldTheRuntimeWorkers) {
  // More slow runs at once than the runtime has workers, and a quick one behind them.
  std::vector<std::thread> slow;
  for (int i = 0; i < 6; ++i) slow.emplace_back([&] { run({{"command", "sleep 2"}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = Clock::now();
  EXPECT_EQ(run({{"command", "echo quick"}})["stdout"], "quick\n");
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  for (auto& t : slow) t.join();
}

}  // namespace
}  // namespace orvem::shell
