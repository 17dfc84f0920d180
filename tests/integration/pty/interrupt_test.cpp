// Ctrl+C while a page is far behind a flood of output, with the real bash and its integration: the
// output queued before the interrupt gives way to a notice and the marks it carried, and what the
// shell writes after it (the echoed ^C, the done mark with the status, the next prompt) follows at
// once instead of after the backlog.
#include <chrono>
#include <cstdio>
#include <thread>

#include "modules/pty/output_queue.h"
#include "pty_fixture.h"

namespace orvem::pty::testing {
namespace {

const char* const kBashPath = "/usr/bin/bash";

using PacedInterruptTest = PacedPtyTest;

TEST_F(PacedInterruptTest, CtrlCSkipsTheQueuedFloodAndKeepsTheMarks) {
  Term t = open({{"shell", kBashPath}, {"blocks", true}});
  ASSERT_TRUE(wait_for_prompts(t, 1, 30s));
  // A page that takes 1 MB a second: `yes` fills the queue to its cap within a second or two.
  paced_->set_rate(1 << 20);
  ASSERT_TRUE(write(t, "yes 'flood line'\n").ok);
  ASSERT_TRUE(wait_for_output(t, "flood line\r\n"));
  std::this_thread::sleep_for(3s);
  const size_t prompts = count_marks(t, "133;A");
  const size_t shown_before = output(t).size();
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(write(t, "\x03").ok);
  // Judged by what the page had to take before the prompt, not by the clock: the skip leaves its notice
  // where the queued output was, and after it only the marks it kept and the shell's answer; without it
  // the 4 MiB queued would come first. What the page held already comes before the notice.
  ASSERT_TRUE(wait_for_prompts(t, prompts + 1, 120s));
  const auto took = std::chrono::steady_clock::now() - pressed;
  const std::string out = output(t);
  const size_t notice = out.rfind(INTERRUPT_NOTICE);
  ASSERT_NE(notice, std::string::npos) << "the notice of skipped output";
  const size_t after_notice = out.size() - notice;
  std::printf("after Ctrl+C: the prompt in %lld ms; the page took %zu bytes, %zu from the notice on\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
              out.size() - shown_before, after_notice);
  EXPECT_LT(after_notice, size_t{1} << 20) << "the page took the backlog before the prompt";
  const size_t caret = out.find("^C", notice);
  ASSERT_NE(caret, std::string::npos);
  bool status = false;
  for (const auto& m : marks(t)) status = status || (m.starts_with("133;D;130"));
  EXPECT_TRUE(status) << "the interrupted command's status";
  // The shell still answers in order afterwards.
  paced_->set_rate(64 << 20);
  ASSERT_TRUE(run(t, "echo after-$((6*7))"));
  EXPECT_NE(output(t).find("after-42"), std::string::npos);
}

}  // namespace
}  // namespace orvem::pty::testing
