// The history commands as the page calls them, over history files that the real zsh, bash and fish
// wrote into a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>

#include "core/log.h"
#include "core/process.h"
#include "host/app.h"
#include "modules/history/loader.h"
#include "modules/history/state.h"
#include "support/fake_webview.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvem::history {
namespace {

using Names = std::vector<std::string>;

int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs a shell of the user's kind with HOME pointing at the temporary home and nothing else from our
// environment that could redirect its history.
void run_shell(const std::string& home, std::vector<std::string> args, std::string input = {}) {
  proc::SpawnOptions o;
  o.program = args.front();
  o.args.assign(args.begin() + 1, args.end());
  o.env = std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin", "TERM=dumb", "LANG=C.UTF-8"};
  o.cwd = home;
  proc::RunOptions ro;
  ro.stdin_data = std::move(input);
  ro.timeout = std::chrono::seconds(30);
  auto r = proc::run(std::move(o), ro);
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->timed_out) << args.front() << ": " << r->stdout_bytes << r->stderr_bytes;
}

class HistoryCommandCalls : public ::testing::Test {
 protected:
  // The shells write their files once for the whole suite; each test loads them afresh.
  static void SetUpTestSuite() {
    home_ = new testing::TempDir;
    const std::string home = home_->path();
    before = now_secs();
    // zsh keeps history only when interactive; `print -s` adds lines as if typed. The file holds
    // metafied bytes for "ß→" and a backslash continuation for the two-line command.
    run_shell(home, {"/usr/bin/zsh", "-f", "-i", "-c",
                     "setopt extended_history; SAVEHIST=100; HISTSIZE=100; "
                     "print -s 'git status'; print -s 'echo ß→'; print -s $'echo a\\necho b'; "
                     "print -s 'make test'; fc -W \"$HOME/.zsh_history\""});
    // fish records only what its interactive reader took, so it gets a terminal: `script` runs it on
    // a pseudo-terminal and types the lines; the quote left open makes a two-line command. It runs
    // before bash writes its file, since a first fish imports ~/.bash_history into its own.
    run_shell(home, {"/usr/bin/script", "-q", "-c", "fish -i", "/dev/null"},
              "git status\rcd école\recho 'l1\rl2'\rexit\r");
    run_shell(home, {"/bin/bash", "--norc", "--noprofile", "-c",
                     "HISTTIMEFORMAT=%s; set -o history; history -c; history -s 'git status'; "
                     "history -s 'ls -la'; history -s 'git status'; history -s 'echo ÉCOLE'; "
                     "history -w \"$HOME/.bash_history\"; unset HISTFILE"});
    after = now_secs();
    home_->mkdir("bin");
    for (const char* exe : {"gitk", "git", "zzz-tool"}) {
      ::chmod(home_->write("bin/" + std::string(exe), "").c_str(), 0755);
    }
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    HistoryEnvironment env;
    env.home = home_->path();
    env.path = *home_ / "bin";
    state = std::make_shared<HistoryState>([env] { return env; });
    app.states().manage(state);
  }

  Json ok(const std::string& name, Json args) {
    auto r = caller.call(name, std::move(args));
    EXPECT_TRUE(r.done && r.ok) << name << ": " << r.value.dump();
    return r.value;
  }
  HistoryEntry entry(const std::string& command) {
    std::lock_guard g(state->mu);
    for (const auto& e : state->data.entries) {
      if (e.command == command) return e;
    }
    ADD_FAILURE() << "no entry " << command;
    return {};
  }

  static inline testing::TempDir* home_ = nullptr;
  static inline int64_t before = 0, after = 0;
  std::shared_ptr<HistoryState> state;
  host::App app{host::Runtime::Options{.task_workers = 2}};
  testing::Caller caller{app};
};

TEST_F(HistoryCommandCalls, MergesTheThreeShellsFiles) {
  const Json all = ok("history_list", {{"query", ""}});
  for (const char* cmd : {"git status", "echo ß→", "echo a\necho b", "make test", "ls -la", "echo ÉCOLE",
                          "cd école", "echo 'l1\nl2'", "exit"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), Json(cmd)), all.end()) << cmd << " in " << all.dump();
  }
  const HistoryEntry git = entry("git status");
  EXPECT_EQ(git.count, 4u);  // zsh once, bash twice, fish once
  EXPECT_GE(git.last_used, before);
  EXPECT_LE(git.last_used, after + 2);  // fish may stamp a second ahead of the clock we read
  EXPECT_EQ(entry("ls -la").count, 1u);
}

TEST_F(HistoryCommandCalls, ListFiltersByUnicodeLowerCase) {
  EXPECT_EQ(ok("history_list", {{"query", "ÉCOLE"}}).size(), 2u);  // "cd école" and "echo ÉCOLE"
  EXPECT_EQ(ok("history_list", {{"query", "  école  "}}).size(), 2u);
  EXPECT_EQ(ok("history_list", {{"query", "GIT"}}), (Json{"git status"}));
  EXPECT_EQ(ok("history_list", {{"query", ""}, {"limit", 0}}).size(), 1u);
  EXPECT_EQ(ok("history_list", {{"query", "nothing like it"}, {"limit", 0}}), Json::array());
}

TEST_F(HistoryCommandCalls, SuggestAndCommandNames) {
  EXPECT_EQ(ok("history_suggest", {{"line", "git st"}}), "git status");
  EXPECT_EQ(ok("history_suggest", {{"line", "git status"}}), nullptr);
  EXPECT_EQ(ok("history_suggest", {{"line", ""}}), nullptr);
  // "git" from history (count 4) first; the executables follow in byte order, "git" not repeated.
  EXPECT_EQ(ok("history_commands", {{"prefix", "gi"}}), (Json{"git", "gitk"}));
  EXPECT_EQ(ok("history_commands", {{"prefix", "gi"}, {"limit", 0}}), (Json{"git"}));
  EXPECT_EQ(ok("history_commands", {{"prefix", "zz"}}), (Json{"zzz-tool"}));
  // "echo" (four commands) ties with "git" and goes first in byte order; the rest have one use each.
  EXPECT_EQ(ok("history_commands", {{"prefix", ""}}),
            (Json{"echo", "git", "cd", "exit", "ls", "make", "gitk", "zzz-tool"}));
}

TEST_F(HistoryCommandCalls, RecordCountsAUseInMemoryOnly) {
  ok("history_record", {{"command", "  make test  "}});
  const HistoryEntry made = entry("make test");
  EXPECT_EQ(made.count, 2u);
  EXPECT_GE(made.last_used, before);
  EXPECT_LE(made.last_used, now_secs());
  ok("history_record", {{"command", "brand new"}});
  EXPECT_EQ(ok("history_suggest", {{"line", "bra"}}), "brand new");
  EXPECT_NE(ok("history_list", {{"query", "brand"}}), Json::array());
  // Nothing was written back to the shells' files.
  std::string zsh = *read_history_file(*home_ / ".zsh_history");
  EXPECT_EQ(zsh.find("brand new"), std::string::npos);
}

TEST_F(HistoryCommandCalls, ArgumentErrorsAndBlankRecordsLeaveTheHistoryUnloaded) {
  auto r = caller.call("history_suggest", Json::object());
  EXPECT_EQ(r.value, "invalid args `line` for command `history_suggest`: command history_suggest missing required key line");
  r = caller.call("history_commands", {{"prefix", "g"}, {"limit", "5"}});
  EXPECT_EQ(r.value,
            "invalid args `limit` for command `history_commands`: invalid type: string \"5\", expected u64");
  EXPECT_EQ(ok("history_record", {{"command", " \t "}}), nullptr);
  std::lock_guard g(state->mu);
  EXPECT_FALSE(state->load_started);
}

TEST_F(HistoryCommandCalls, HistoryNeverReachesTheLog) {
  std::vector<std::string> lines;
  {
    orvem::testing::LogCapture logs(log::Level::Trace);
    ok("history_record", {{"command", "export TOKEN=SECRET"}});
    ok("history_list", {{"query", "secret"}});
    ok("history_suggest", {{"line", "git"}});
    lines = logs.lines();
  }
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
    EXPECT_EQ(l.find("git status"), std::string::npos) << l;
  }
}

// At start-up the load runs on a thread of its own. Until it has finished the commands answer at once
// from what was recorded meanwhile, and what was recorded is counted on the loaded history too.
TEST(HistoryLoadAtStart, CommandsAnswerAtOnceWhileItRunsAndKeepTheirRecords) {
  testing::TempDir home;
  home.write(".bash_history", "#100\nmake test\n#200\ngit status\n");
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  auto state = std::make_shared<HistoryState>([&home, open] {
    // The load is held here, as a large file on a slow disk would hold it.
    open.wait();
    HistoryEnvironment env;
    env.home = home.path();
    return env;
  });
  host::App app{host::Runtime::Options{.task_workers = 2}};
  app.states().manage(state);
  testing::Caller caller{app};
  start_history_load(state);

  auto call = [&](const std::string& name, Json args) {
    auto r = caller.call(name, std::move(args), std::chrono::seconds(5));
    EXPECT_TRUE(r.done && r.ok) << name << ": " << r.value.dump();
    return r.value;
  };
  EXPECT_EQ(call("history_list", {{"query", ""}}), Json::array());
  EXPECT_EQ(call("history_suggest", {{"line", "git"}}), nullptr);
  call("history_record", {{"command", " make test "}});
  call("history_record", {{"command", "cargo build"}});
  EXPECT_EQ(call("history_suggest", {{"line", "car"}}), "cargo build");
  EXPECT_FALSE(wait_history_loaded(*state, std::chrono::milliseconds(0)));

  gate.set_value();
  ASSERT_TRUE(wait_history_loaded(*state, std::chrono::seconds(20)));
  EXPECT_EQ(call("history_suggest", {{"line", "git"}}), "git status");
  std::lock_guard g(state->mu);
  std::map<std::string, uint32_t> counts;
  for (const auto& e : state->data.entries) counts[e.command] = e.count;
  EXPECT_EQ(counts, (std::map<std::string, uint32_t>{{"cargo build", 1}, {"git status", 1}, {"make test", 2}}));
  // The two recorded uses are the most recent.
  EXPECT_EQ(state->data.entries.back().command, "git status");
}

}  // namespace
}  // namespace orvem::history
