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
  const size_t cmd_end = out.rfind(mark(t, "133;C"));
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

using PacedPageTest = PacedPtyTest;

TEST_F(PacedPageTest, ABusyPageMakesTheCapAndItsNoticeTakeEffectAndTheTailArrives) {
  LogCapture logs;
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2, 30s));
  ASSERT_TRUE(run(t, "echo SHELL=$$"));
  ASSERT_TRUE(wait_for_output(t, "SHELL="));
  const auto shell = read_pid(output(t), "SHELL");
  ASSERT_TRUE(shell);
  // From here the page consumes nothing until the shell has written everything and ended, as a page
  // whose script is busy; it still accepts what the host hands it.
  paced_->hold_while([pid = *shell] { return ::kill(pid, 0) == 0; });
  ASSERT_TRUE(write(t, "head -c 40000000 /dev/zero | tr '\\0' x; echo; echo TAIL-MARK; exit 5\n").ok);
  ASSERT_TRUE(wait_for_exit(t, 120s));
  EXPECT_EQ(exit_code(t), 5);
  const std::string out = output(t);
  EXPECT_NE(out.find(BACKPRESSURE_NOTICE), std::string::npos);
  EXPECT_NE(out.find("TAIL-MARK\r\n"), std::string::npos);
  EXPECT_LT(out.size(), 40000000u);
  // What the page had not consumed stayed within the channel's budget, or one message of at most
  // the queue's cap when it was alone.
  EXPECT_LE(paced_->most_outstanding(t.data), OUTPUT_QUEUE_CAP + 64 * 1024);
  ASSERT_TRUE(state().detached.wait_idle(30s));
  EXPECT_TRUE(logs.has("WARN orvem_lib::modules::pty::session pty backpressure: dropped "));
  EXPECT_TRUE(logs.has(" bytes (cap 4194304)"));
}

TEST_F(PacedPageTest, ASlowPageGetsEveryByteWhenTheShellWaitsForIt) {
  // A page that keeps up but slowly: output that the shell produces no faster than the queue can
  // hold arrives whole and in order, without a notice.
  paced_->set_rate(4 << 20);
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2, 30s));
  ASSERT_TRUE(write(t, "seq 1 300000; exit 0\n").ok);
  ASSERT_TRUE(wait_for_exit(t, 120s));
  const std::string out = output(t);
  EXPECT_EQ(out.find(BACKPRESSURE_NOTICE), std::string::npos);
  EXPECT_NE(out.find("\r\n149999\r\n150000\r\n150001\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\n299999\r\n300000\r\n"), std::string::npos);
  EXPECT_LE(paced_->most_outstanding(t.data), OUTPUT_QUEUE_CAP + 64 * 1024);
}

TEST_F(PacedPageTest, APageThatGoesAwayWhileTheFlusherWaitsEndsTheSession) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2, 30s));
  paced_->hold_while([] { return true; });
  ASSERT_TRUE(write(t, "yes\n").ok);
  // The flusher now waits for room; the page closes under it.
  ASSERT_TRUE(page().wait_until([&] { return paced_->most_outstanding(t.data) > (1u << 19); }, 30s));
  paced_->close_page();
  ASSERT_TRUE(caller().call("pty_close", {{"id", t.id}}).ok);
  EXPECT_TRUE(state().detached.wait_idle(30s));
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

TEST_F(PtyTest, AHugePasteIntoAProgramThatDoesNotReadLeavesTheMainThreadFreeAndIsRefusedWhole) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(write(t, "sleep 300\n").ok);
  ASSERT_TRUE(page().wait_until([&] { return caller().call("pty_has_foreground_job", {{"id", t.id}}).value == true; }));
  // The call must come back although the terminal takes only a few kilobytes of it.
  auto paste = write(t, std::string(4 * 1024 * 1024, 'p'));
  ASSERT_TRUE(paste.done) << "pty_write did not return";
  EXPECT_TRUE(paste.ok) << paste.value.dump();
  // A paste that would take the unread input past its bound is refused, with a clear error.
  auto huge = write(t, std::string(50 * 1024 * 1024, 'q'));
  ASSERT_TRUE(huge.done);
  EXPECT_FALSE(huge.ok);
  EXPECT_NE(huge.value.get<std::string>().find("input not sent: the program has not read "), std::string::npos)
      << huge.value.dump();
  // Other commands still answer, and further input queues behind the paste.
  EXPECT_TRUE(write(t, "more").ok);
  EXPECT_TRUE(caller().call("pty_resize", {{"id", t.id}, {"cols", 90}, {"rows", 30}}).ok);
  EXPECT_TRUE(caller().call("pty_close", {{"id", t.id}}).ok);
  EXPECT_TRUE(wait_for_exit(t));
}

TEST_F(PtyTest, AProgramFloodingQueriesWithoutReadingGetsOneAnswerWaiting) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  // Raw mode, no reading: a million primary queries, then the program reads what waits for it.
  ASSERT_TRUE(run(t,
                  "stty raw -echo; yes $'\\e[c' | tr -d '\\n' | head -c 3000000; sleep 1; "
                  "printf 'GOT%s=%s\\n' '' \"$(timeout 2 cat | wc -c)\"; stty sane"));
  ASSERT_TRUE(wait_for_output(t, "GOT=", 60s));
  const auto got = read_pid(output(t), "GOT");
  ASSERT_TRUE(got);
  // The terminal's own buffer holds some answers; past that, one waits.
  EXPECT_LT(*got, 256 * 1024) << "answers piled up";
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
