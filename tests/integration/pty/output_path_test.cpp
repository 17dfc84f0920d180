// The output path against real shells: query answers, a page slower than the program (nothing is
// lost, the program waits), ordering at the end, sessions that end early or are held open, and input
// that the program does not read.
#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "support/log_capture.h"
#include "modules/pty/da_filter.h"
#include "host/page_outbox.h"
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

// FNV-1a, 64 bits: enough to tell a lost, doubled or reordered byte.
uint64_t checksum(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// What a command printed between the start of `first` and "END-MARK-42".
std::string_view printed(const std::string& out, const std::string& first) {
  const size_t start = out.find(first);
  const size_t end = out.find("END-MARK-42\r\n", start == std::string::npos ? 0 : start);
  if (start == std::string::npos || end == std::string::npos) return {};
  return std::string_view(out).substr(start, end - start);
}

// Bytes the process has written so far (/proc/PID/io).
std::optional<uint64_t> bytes_written(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") return value;
  }
  return std::nullopt;
}

TEST_F(PacedPageTest, ABusyPageMakesTheWriterWaitAndThenEveryByteArrives) {
  // 12 MiB of numbered lines, past the output queue and the page's budget together.
  std::string file;
  for (int i = 0; file.size() < (12u << 20); ++i) file += "line " + std::to_string(i) + " " + std::string(60, 'a' + i % 26) + "\n";
  home_dir().write("lines.txt", file);
  std::string expected;
  expected.reserve(file.size() + file.size() / 40);
  for (char c : file) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  auto busy = std::make_shared<std::atomic<bool>>(true);
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2, 30s));
  // From here the page runs no script until the test says so, as a page whose script is busy.
  paced_->hold_while([busy] { return busy->load(); });
  const std::string pid_file = home() + "/cat.pid";
  ASSERT_TRUE(write(t, "sh -c 'echo $$ > " + pid_file + "; exec cat " + home() + "/lines.txt'; echo END-MARK-$((6*7))\n").ok);
  ASSERT_TRUE(page().wait_until([&] { return std::ifstream(pid_file).peek() != EOF; }, 30s));
  pid_t cat = 0;
  std::ifstream(pid_file) >> cat;
  ASSERT_GT(cat, 1);
  // cat writes until the terminal stops taking its output, and then waits.
  std::optional<uint64_t> seen = bytes_written(cat), now;
  for (int still = 0; still < 10;) {
    std::this_thread::sleep_for(100ms);
    now = bytes_written(cat);
    ASSERT_TRUE(now) << "cat ended: its output was taken without the page";
    still = *now == *seen ? still + 1 : 0;
    seen = now;
  }
  // What it could write is what the host holds for the page: the output queue, a message in the
  // flusher's hands, the channel's budget, and the terminal's own buffer.
  EXPECT_LT(*now, OUTPUT_QUEUE_CAP + host::PageOutbox::Budget{}.channel_bytes + (1u << 20))
      << "the writer did not wait for the page";
  EXPECT_LE(paced_->most_outstanding(t.data), host::PageOutbox::Budget{}.channel_bytes + 256 * 1024 + 1024);
  EXPECT_LE(paced_->most_unparsed(t.data), host::PageOutbox::Budget{}.channel_bytes + 256 * 1024 + 1024)
      << "the page was handed more than its budget beyond what it had parsed";

  *busy = false;
  ASSERT_TRUE(wait_for_output(t, "END-MARK-42\r\n", 120s));
  const std::string out = output(t);
  const std::string_view got = printed(out, "line 0 ");
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(checksum(got), checksum(expected));
}

TEST_F(PacedPageTest, ASlowPageGetsEveryByteOfAWriterThatOutpacesIt) {
  // A page that keeps up but slowly, after a busy moment at the start: seq writes far faster and far
  // more than the output queue holds (11 MB), and waits for the page instead of losing anything.
  auto busy = std::make_shared<std::atomic<bool>>(true);
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2, 30s));
  paced_->hold_while([busy] { return busy->load(); });
  constexpr int kLines = 1500000;
  const std::string pid_file = home() + "/seq.pid";
  ASSERT_TRUE(write(t, "sh -c 'echo $$ > " + pid_file + "; exec seq 1 " + std::to_string(kLines) +
                           "'; echo END-MARK-$((6*7))\n")
                  .ok);
  ASSERT_TRUE(page().wait_until([&] { return std::ifstream(pid_file).peek() != EOF; }, 30s));
  pid_t seq = 0;
  std::ifstream(pid_file) >> seq;
  ASSERT_GT(seq, 1);
  // The busy moment lasts until seq is past what the queue holds, or waits for the page.
  std::optional<uint64_t> seen = bytes_written(seq), now;
  for (int still = 0; still < 5 && now.value_or(0) < OUTPUT_QUEUE_CAP + (2u << 20);) {
    std::this_thread::sleep_for(100ms);
    now = bytes_written(seq);
    if (!now) break;
    still = *now == *seen ? still + 1 : 0;
    seen = now;
  }
  paced_->set_rate(8 << 20);
  *busy = false;
  ASSERT_TRUE(wait_for_output(t, "END-MARK-42\r\n", 180s));
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += std::to_string(i) + "\r\n";
  const std::string out = output(t);
  // The first lines follow the command's echo and its mark; only seq's output holds them in a row.
  const std::string_view got = printed(out, "1\r\n2\r\n3\r\n4\r\n5\r\n");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(checksum(got), checksum(expected));
  EXPECT_LE(paced_->most_outstanding(t.data), host::PageOutbox::Budget{}.channel_bytes + 256 * 1024 + 1024);
  EXPECT_LE(paced_->most_unparsed(t.data), host::PageOutbox::Budget{}.channel_bytes + 256 * 1024 + 1024)
      << "the page was handed more than its budget beyond what it had parsed";
}

TEST_F(PacedPageTest, AFloodOfShortLinesLeavesThePageOnlyAMomentsWorthToParse) {
  // Lines cost the page's terminal more than their bytes: of `yes`-like output the page is handed
  // about 1 MiB, not the channel's whole budget, so a Ctrl+C after it is not kept waiting while the
  // page parses what it holds.
  std::string file;
  for (size_t i = 0; file.size() < (8u << 20); ++i) file += "y\n";
  home_dir().write("short.txt", file);
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2, 30s));
  paced_->set_rate(4 << 20);
  ASSERT_TRUE(write(t, "cat " + home() + "/short.txt; echo END-MARK-$((6*7))\n").ok);
  ASSERT_TRUE(wait_for_output(t, "END-MARK-42\r\n", 120s));
  EXPECT_LE(paced_->most_unparsed(t.data), (1u << 20) + 256 * 1024 + 1024);
  EXPECT_GT(paced_->most_unparsed(t.data), 256u * 1024) << "the page was never behind: nothing was measured";
  const std::string out = output(t);
  const size_t start = out.find("y\r\ny\r\ny\r\n");
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(out.find("END-MARK-42\r\n", start) - start, file.size() / 2 * 3);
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
