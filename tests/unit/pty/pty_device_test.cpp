// Input for a program that does not read: bounded, never half-written, and query answers that a
// flood of identical queries cannot multiply. Against a real pseudo-terminal whose slave end nobody
// reads until the test does.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "modules/pty/pty_device.h"
#include "platform/pty.h"

namespace orvem::pty {
namespace {

struct Terminal {
  std::shared_ptr<PtyDevice> device;
  UniqueFd slave;
};

Terminal open_terminal() {
  auto pair = platform::open_pty(platform::PtySize{24, 80, 0, 0});
  EXPECT_TRUE(pair) << pair.error();
  termios t{};
  ::tcgetattr(pair->slave.get(), &t);
  ::cfmakeraw(&t);  // bytes come through as written, with no line limit
  ::tcsetattr(pair->slave.get(), TCSANOW, &t);
  auto device = PtyDevice::create(std::move(pair->master));
  EXPECT_TRUE(device);
  return {*device, std::move(pair->slave)};
}

// Everything the program would read, with the device writing its queue as room appears (the reader
// thread's part).
std::string read_all(Terminal& t, size_t expected) {
  std::string out;
  char buf[65536];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.size() < expected && std::chrono::steady_clock::now() < end) {
    t.device->flush_pending();
    pollfd p{t.slave.get(), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::read(t.slave.get(), buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(PtyDevice, QueuedInputIsBoundedAndAWriteOverTheBoundIsRefusedWhole) {
  Terminal t = open_terminal();
  const std::string first(256 * 1024, 'a');
  ASSERT_TRUE(t.device->write(first));
  const size_t waiting = t.device->pending_bytes();
  EXPECT_GT(waiting, 0u);  // the terminal took only a few kilobytes

  const std::string huge(PtyDevice::kMaxQueuedInput, 'h');
  auto refused = t.device->write(huge);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("input not sent: the program has not read "), std::string::npos) << refused.error();
  EXPECT_EQ(t.device->pending_bytes(), waiting) << "nothing of a refused write is queued";

  // Input up to the bound is still taken, in order.
  const std::string fill(PtyDevice::kMaxQueuedInput - waiting, 'f');
  ASSERT_TRUE(t.device->write(fill));
  EXPECT_FALSE(t.device->write("x"));

  const std::string got = read_all(t, first.size() + fill.size());
  ASSERT_EQ(got.size(), first.size() + fill.size());
  EXPECT_EQ(got, first + fill);
  // Once the program has read, input goes through again.
  EXPECT_TRUE(t.device->write("more"));
  EXPECT_EQ(read_all(t, 4), "more");
}

TEST(PtyDevice, AFloodOfIdenticalQueriesLeavesOneAnswerOfEachWaiting) {
  Terminal t = open_terminal();
  const std::string typed(128 * 1024, 't');
  ASSERT_TRUE(t.device->write(typed));  // the terminal is full: answers have to wait
  const size_t waiting = t.device->pending_bytes();
  for (int i = 0; i < 100000; ++i) {
    t.device->write_answer("\x1b[?1;2c");
    t.device->write_answer("\x1b[>0;276;0c");
  }
  EXPECT_EQ(t.device->pending_bytes(), waiting + 7 + 11);
  ASSERT_TRUE(t.device->write("end"));
  EXPECT_EQ(read_all(t, typed.size() + 7 + 11 + 3), typed + "\x1b[?1;2c\x1b[>0;276;0cend");

  // With nothing waiting an answer goes at once, and the next identical one is written too.
  t.device->write_answer("\x1b[?1;2c");
  t.device->write_answer("\x1b[?1;2c");
  EXPECT_EQ(read_all(t, 14), "\x1b[?1;2c\x1b[?1;2c");
}

TEST(PtyDevice, AnswersRespectTheBound) {
  Terminal t = open_terminal();
  ASSERT_TRUE(t.device->write(std::string(64 * 1024, 'a')));
  const size_t waiting = t.device->pending_bytes();
  ASSERT_TRUE(t.device->write(std::string(PtyDevice::kMaxQueuedInput - waiting, 'b')));
  t.device->write_answer("\x1b[?1;2c");
  EXPECT_EQ(t.device->pending_bytes(), PtyDevice::kMaxQueuedInput);
}

}  // namespace
}  // namespace orvem::pty
