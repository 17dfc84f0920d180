// A server that floods messages at a page that falls behind: the flood stops at the server (its output
// pipe fills up), nothing in between grows, and a kill does not wait for the page.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <atomic>

#include "lsp_fixture.h"
#include "support/paced_page.h"

namespace orvem::lsp::testing {
namespace {

// A page that, like the real one, takes every send at once and consumes at its own pace: here
// nothing at all until it catches up, so the channel's budget in the host's outbox fills and the
// reader waits there.
class LspFloodTest : public LspTest {
 protected:
  std::shared_ptr<orvem::testing::FakeWebView> make_page() override {
    paced_ = std::make_shared<orvem::testing::PacedPage>();
    paced_->hold_while([this] { return behind_.load(); });
    return paced_;
  }
  void TearDown() override {
    catch_up();
    LspTest::TearDown();
  }
  void catch_up() { behind_ = false; }
  std::shared_ptr<orvem::testing::PacedPage> paced_;
  std::atomic<bool> behind_{true};
};

// Bytes waiting in the pipe that `pid` writes as its standard output.
int stdout_backlog(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int n = -1;
  ::ioctl(fd, FIONREAD, &n);
  ::close(fd);
  return n;
}

TEST_F(LspFloodTest, AFloodWaitsAtTheServerAndKillDoesNotWaitForThePage) {
  // Endless frames of 1000 bytes.
  const std::string body = "[" + std::string(998, '1') + "]";
  Server s = spawn_sh("b='" + body + "'; while :; do printf 'Content-Length: 1000\\r\\n\\r\\n%s' \"$b\"; done");
  const pid_t pid = pid_of(s);
  ASSERT_GT(pid, 1);
  // With the reader waiting for room in the channel's budget, the server's own pipe fills and the
  // server waits.
  ASSERT_TRUE(eventually([&] { return stdout_backlog(pid) >= 65536; })) << stdout_backlog(pid);
  EXPECT_TRUE(page().sent_on(s.messages).empty());
  // What waits for the page is bounded by the channel's budget, not by the flood.
  EXPECT_LE(paced_->most_outstanding(s.messages), host::PageOutbox::Budget{}.channel_bytes + 64 * 1024);

  // The kill is answered while the page is still behind: nothing waits for the page.
  auto r = caller().call("lsp_kill", {{"id", s.id}}, 5s);
  EXPECT_TRUE(r.done && r.ok);
  catch_up();
  auto info = exit_info(s);
  ASSERT_TRUE(info);
  EXPECT_TRUE((*info)["code"].is_null());
  EXPECT_TRUE(state().wait_threads_idle(20s));
  // What the reader delivered once the page caught up is whole frames, in order.
  for (const auto& m : messages(s)) EXPECT_EQ(m, body);
}

TEST_F(LspFloodTest, AFloodReachesAPageThatKeepsUpInFullAndInOrder) {
  catch_up();
  Server s = spawn_sh("i=0; while [ $i -lt 2000 ]; do m=\"{\\\"n\\\":$i}\"; "
                      "printf 'Content-Length: %d\\r\\n\\r\\n%s' ${#m} \"$m\"; i=$((i+1)); done");
  ASSERT_TRUE(exit_info(s, 60s));
  ASSERT_TRUE(wait_messages(s, 2000));
  auto got = messages(s);
  ASSERT_EQ(got.size(), 2000u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], "{\"n\":" + std::to_string(i) + "}");
}

}  // namespace
}  // namespace orvem::lsp::testing
