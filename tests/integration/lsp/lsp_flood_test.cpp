// A server that floods messages at a page that falls behind: the flood stops at the server (its output
// pipe fills up), nothing in between grows, and a kill does not wait for the page.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <condition_variable>
#include <mutex>

#include "lsp_fixture.h"

namespace orvem::lsp::testing {
namespace {

// A page whose message channels take nothing until opened, as a flow-controlled channel waits when
// the page is behind. Exit records pass.
class GatedPage : public orvem::testing::FakeWebView {
 public:
  host::SendResult send_channel(uint32_t channel_id, host::ChannelMessage message,
                                const host::SendOptions& options) override {
    if (std::holds_alternative<std::string>(message)) {
      std::unique_lock g(mu_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(g, [this] { return open_; });
      --waiting_;
    }
    return FakeWebView::send_channel(channel_id, std::move(message), options);
  }
  void open() {
    std::lock_guard g(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait_for_blocked_sender() {
    std::unique_lock g(mu_);
    return cv_.wait_for(g, std::chrono::seconds(20), [this] { return waiting_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

class LspFloodTest : public LspTest {
 protected:
  std::shared_ptr<orvem::testing::FakeWebView> make_page() override {
    gated_ = std::make_shared<GatedPage>();
    return gated_;
  }
  void TearDown() override {
    gated_->open();
    LspTest::TearDown();
  }
  std::shared_ptr<GatedPage> gated_;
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
  ASSERT_TRUE(gated_->wait_for_blocked_sender());
  // With the reader held in its send, the server's own pipe fills and the server waits.
  ASSERT_TRUE(eventually([&] { return stdout_backlog(pid) >= 65536; })) << stdout_backlog(pid);
  EXPECT_TRUE(page().sent_on(s.messages).empty());

  auto r = caller().call("lsp_kill", {{"id", s.id}}, 5s);
  EXPECT_TRUE(r.done && r.ok);
  // The exit record waits for nothing the page holds up.
  auto info = exit_info(s);
  ASSERT_TRUE(info);
  EXPECT_TRUE((*info)["code"].is_null());
  gated_->open();
  EXPECT_TRUE(state().wait_threads_idle(20s));
  // What the reader delivered once the page caught up is whole frames, in order.
  for (const auto& m : messages(s)) EXPECT_EQ(m, body);
}

TEST_F(LspFloodTest, AFloodReachesAPageThatKeepsUpInFullAndInOrder) {
  gated_->open();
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
