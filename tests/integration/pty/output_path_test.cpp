// The output path against real shells: query answers, the output cap, ordering at the end, sessions
// that end early or are held open, and input that the program does not read.
#include <signal.h>

#include <thread>

#include "core/log.h"
#include "support/log_capture.h"
#include "modules/pty/da_filter.h"
#include "modules/pty/output_queue.h"
#include "pty_fixture.h"

namespace orvem::pty::testing {
namespace {

const char* const kBashPath = "/usr/bin/bash";

using orvem::testing::LogCapture;

// The number after "KEY=" in `out`.
std::optional<pid_t> read_pid(const std::string& out, const std::string& key) {
  const size_t at = out.rfind(key + "=");
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + key.size() + 1;
  pid_t v = 0;
  bool any = false;
  while (i < out.size() && out[i] >= '0' && out[i] <= '9') {
    v = v * 10 + (out[i++] - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return v;
}

TEST_F(PtyTest, DeviceAttributeQueriesAreAnsweredAndNeverReachThePage) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  // Raw mode: the answers come back as input and are shown in hex. The secondary query is split
  // across two writes, and so across two reads.
  ASSERT_TRUE(run(t,
                  "stty raw -echo; printf 'A\\033[c'; head -c 7 | od -An -tx1; "
                  "printf 'B\\033['; sleep 0.3; printf '>c'; head -c 11 | od -An -tx1; "
                  "printf 'C\\033[999999c\\033[=cD'; head -c 7 | od -An -tx1; "
                  "printf '\\033[?1;2cE'; stty sane"));
  const std::string out = output(t);
  const size_t cmd_end = out.rfind(osc("133;C"));
  ASSERT_NE(cmd_end, std::string::npos);
  const std::string shown = out.substr(cmd_end);
  EXPECT_NE(shown.find("A 1b 5b 3f 31 3b 32 63"), std::string::npos) << ::testing::PrintToString(shown);
  EXPECT_NE(shown.find("B 1b 5b 3e 30 3b 32 37 36 3b 30 63"), std::string::npos) << ::testing::PrintToString(shown);
  // The answer carries nothing of the query's parameters; the tertiary query vanishes unanswered.
  EXPECT_NE(shown.find("CD 1b 5b 3f 31 3b 32 63"), std::string::npos) << ::testing::PrintToString(shown);
  // A reply printed by a program passes unchanged.
  EXPECT_NE(shown.find("\x1b[?1;2cE"), std::string::npos);
  for (const char* q : {"\x1b[c", "\x1b[>c", "\x1b[999999c", "\x1b[=c", "\x1b[\x1b"}) {
    EXPECT_EQ(shown.find(q), std::string::npos) << ::testing::PrintToString(std::string(q));
  }
}

class SlowPageTest : public PtyTest {
 protected:
  // A page that stops taking terminal output while a given process lives, as a page that is busy
  // elsewhere would.
  class SlowPage : public orvem::testing::FakeWebView {
   public:
    bool send_channel(uint32_t id, host::ChannelMessage m) override {
      if (const auto* b = std::get_if<std::string>(&m)) {
        while (hold_pid_.load() > 0 && ::kill(hold_pid_.load(), 0) == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard g(mu_);
        largest_ = std::max(largest_, b->size());
      }
      return FakeWebView::send_channel(id, std::move(m));
    }
    void hold_while_alive(pid_t pid) { hold_pid_ = pid; }
    size_t largest() {
      std::lock_guard g(mu_);
      return largest_;
    }

   private:
    std::atomic<pid_t> hold_pid_{0};
    std::mutex mu_;
    size_t largest_ = 0;
  };

  std::shared_ptr<orvem::testing::FakeWebView> make_page() override {
    slow_ = std::make_shared<SlowPage>();
    return slow_;
  }
  std::shared_ptr<SlowPage> slow_;
};

TEST_F(SlowPageTest, OutputCapHoldsWithASlowPageAndTheTailArrives) {
  LogCapture logs;
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2, 30s));
  ASSERT_TRUE(run(t, "echo SHELL=$$"));
  ASSERT_TRUE(wait_for_output(t, "SHELL="));
  const auto shell = read_pid(output(t), "SHELL");
  ASSERT_TRUE(shell);
  // From here the page takes nothing until the shell has written everything and ended.
  slow_->hold_while_alive(*shell);
  ASSERT_TRUE(write(t, "head -c 40000000 /dev/zero | tr '\\0' x; echo; echo TAIL-MARK; exit 5\n").ok);
  ASSERT_TRUE(wait_for_exit(t, 120s));
  EXPECT_EQ(exit_code(t), 5);
  const std::string out = output(t);
  EXPECT_NE(out.find(BACKPRESSURE_NOTICE), std::string::npos);
  EXPECT_NE(out.find("TAIL-MARK\r\n"), std::string::npos);
  EXPECT_LE(slow_->largest(), OUTPUT_QUEUE_CAP);
  EXPECT_LT(out.size(), 40000000u);
  ASSERT_TRUE(state().detached.wait_idle(30s));
  EXPECT_TRUE(logs.has("WARN orvem_lib::modules::pty::session pty backpressure: dropped "));
  EXPECT_TRUE(logs.has(" bytes (cap 4194304)"));
}

TEST_F(PtyTest, ExitCodeComesAfterAllOutput) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(write(t, "seq 1 50000; exit 130\n").ok);
  ASSERT_TRUE(wait_for_exit(t));
  EXPECT_EQ(exit_code(t), 130);
  EXPECT_NE(output(t).find("\r\n49999\r\n50000\r\n"), std::string::npos);
  const auto all = page().sent();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().channel, t.exit);
  EXPECT_EQ(page().sent_on(t.exit).size(), 1u);
}

TEST_F(PtyTest, ShellEndedBySignalReportsOne) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(write(t, "kill -KILL $$\n").ok);
  ASSERT_TRUE(wait_for_exit(t));
  EXPECT_EQ(exit_code(t), 1);
}

TEST_F(PtyTest, AShellThatExitsAtOnceStillGetsItsIdAndLeavesTheTable) {
  home_dir().write(".bashrc", "echo bye-at-once\nexit 7\n");
  LogCapture logs;
  Term t = open({{"shell", kBashPath}});
  EXPECT_EQ(t.id, 1u);
  ASSERT_TRUE(wait_for_exit(t));
  EXPECT_EQ(exit_code(t), 7);
  EXPECT_NE(output(t).find("bye-at-once"), std::string::npos);
  EXPECT_TRUE(logs.has("INFO orvem_lib::modules::pty pty opened id=1 cols=80 rows=24"));
  ASSERT_TRUE(page().wait_until([&] { return state().get(t.id) == nullptr; }));
  auto w = write(t, "x");
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.value, "no session");
}

TEST_F(PtyTest, CloseTwiceAndTheExitStillComes) {
  LogCapture logs;
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  auto first = caller().call("pty_close", {{"id", t.id}});
  EXPECT_TRUE(first.ok && first.value.is_null());
  auto second = caller().call("pty_close", {{"id", t.id}});
  EXPECT_TRUE(second.ok && second.value.is_null());
  ASSERT_TRUE(wait_for_exit(t));
  EXPECT_EQ(exit_code(t), 1);  // hung up
  ASSERT_TRUE(state().detached.wait_idle(20s));
  EXPECT_TRUE(logs.has("INFO orvem_lib::modules::pty pty closed id=" + std::to_string(t.id)));
  EXPECT_TRUE(logs.has("DEBUG orvem_lib::modules::pty pty_close: unknown id=" + std::to_string(t.id)));
  EXPECT_TRUE(logs.has("INFO orvem_lib::modules::pty pty session id=" + std::to_string(t.id) + " dropped in "));
}

// A background process that ignores the hang-up and keeps the terminal open.
const char* const kHolder = "(trap '' HUP; exec sleep 300) & echo \"HOLDER=$!\"";

TEST_F(PtyTest, ABackgroundProcessHoldingTheTerminalDoesNotKeepAClosedSessionAlive) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(run(t, kHolder));
  ASSERT_TRUE(wait_for_output(t, "HOLDER="));
  const auto holder = read_pid(output(t), "HOLDER");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(caller().call("pty_close", {{"id", t.id}}).ok);
  EXPECT_TRUE(wait_for_exit(t));
  EXPECT_TRUE(state().detached.wait_idle(20s));
  EXPECT_EQ(::kill(*holder, 0), 0) << "the holder should still be running";
  ::kill(*holder, SIGKILL);
}

TEST_F(PtyTest, AShellThatExitsWhileABackgroundProcessHoldsTheTerminalReportsItsExit) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(run(t, kHolder));
  ASSERT_TRUE(wait_for_output(t, "HOLDER="));
  const auto holder = read_pid(output(t), "HOLDER");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(write(t, "echo last-words; exit 3\n").ok);
  EXPECT_TRUE(wait_for_exit(t));
  EXPECT_EQ(exit_code(t), 3);
  EXPECT_NE(output(t).find("last-words\r\n"), std::string::npos);
  EXPECT_TRUE(state().detached.wait_idle(20s));
  ::kill(*holder, SIGKILL);
}

TEST_F(PtyTest, AHugePasteIntoAProgramThatDoesNotReadLeavesTheMainThreadFree) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(write(t, "sleep 300\n").ok);
  ASSERT_TRUE(page().wait_until([&] { return caller().call("pty_has_foreground_job", {{"id", t.id}}).value == true; }));
  // The call must come back although the terminal takes only a few kilobytes of it.
  auto paste = write(t, std::string(50 * 1024 * 1024, 'p'));
  ASSERT_TRUE(paste.done) << "pty_write did not return";
  EXPECT_TRUE(paste.ok) << paste.value.dump();
  // Other commands still answer, and further input queues behind the paste.
  EXPECT_TRUE(write(t, "more").ok);
  EXPECT_TRUE(caller().call("pty_resize", {{"id", t.id}, {"cols", 90}, {"rows", 30}}).ok);
  EXPECT_TRUE(caller().call("pty_close", {{"id", t.id}}).ok);
  EXPECT_TRUE(wait_for_exit(t));
}

TEST_F(PtyTest, AnAgentStillActiveWhenTheOutputEndsIsReportedExited) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(write(t, "printf '\\033]777;notify;Orvem;claude;working\\007'; exit 0\n").ok);
  ASSERT_TRUE(wait_for_exit(t));
  std::vector<std::string> kinds;
  for (const auto& e : page().events()) {
    if (e.name == "orvem:agent-signal") kinds.push_back(e.payload["kind"].get<std::string>());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"started", "exited"}));
}

TEST_F(PtyTest, DashRunsWithoutIntegration) {
  LogCapture logs;
  Term t = open({{"shell", "/usr/bin/dash"}});
  ASSERT_TRUE(write(t, "echo \"dash:$ORVEM_TERMINAL:$TERM\"; exit 4\n").ok);
  ASSERT_TRUE(wait_for_exit(t));
  EXPECT_EQ(exit_code(t), 4);
  EXPECT_NE(output(t).find("dash:1:xterm-256color"), std::string::npos);
  EXPECT_TRUE(marks(t).empty());
  EXPECT_TRUE(logs.has("INFO orvem_lib::modules::pty::shell_init::unix unsupported shell '/usr/bin/dash'"));
}

}  // namespace
}  // namespace orvem::pty::testing
