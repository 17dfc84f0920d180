#include "modules/pty/session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "core/fatal.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/text.h"
#include "core/thread.h"
#include "modules/pty/agent_signal.h"
#include "modules/pty/da_filter.h"
#include "modules/pty/mark_key.h"
#include "modules/pty/output_queue.h"
#include "modules/pty/shell_init.h"
#include "modules/pty/state.h"

namespace orvem::pty {

namespace {
constexpr std::string_view kTarget = "orvem_lib::modules::pty::session";
constexpr size_t kReadSize = 16384;
constexpr size_t kThreadStack = 2 * 1024 * 1024;
using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}
}  // namespace

// ---- PtySession ----

PtySession::PtySession(uint32_t id, std::shared_ptr<proc::Child> child, std::shared_ptr<PtyDevice> device,
                       std::shared_ptr<std::atomic<bool>> exited, uint32_t pid,
                       std::shared_ptr<PtyOutputQueue> output)
    : id_(id),
      killer_(std::move(child)),
      writer_(std::move(device)),
      exited_(std::move(exited)),
      pid_(pid),
      output_(std::move(output)) {}

PtySession::~PtySession() {
  kill();
  // The reader may be held open by a background process that inherited the terminal; it must end
  // anyway, and with it the last hold on the master end.
  writer_->request_end();
}

bool PtySession::kill() {
  std::lock_guard g(killer_mu_);
  return killer_ && killer_->kill(SIGHUP);
}

Status PtySession::write(std::string_view bytes) {
  if (output_) {
    std::optional<char> intr;
    {
      std::lock_guard g(master_mu_);
      intr = platform::interrupt_char(writer_->fd());
    }
    // Skipped before the interrupt is written: everything queued then was written before it.
    if (intr && bytes.find(*intr) != std::string_view::npos) {
      if (const uint64_t skipped = output_->skip_backlog(); skipped > 0) {
        log::debug(kTarget, "pty interrupt: skipped " + std::to_string(skipped) + " bytes of queued output");
      }
    }
  }
  return writer_->write(bytes);
}

Status PtySession::resize(uint16_t rows, uint16_t cols) {
  std::lock_guard g(master_mu_);
  return platform::set_window_size(writer_->fd(), platform::PtySize{rows, cols, 0, 0});
}

Result<pid_t> PtySession::foreground_process_group() {
  std::lock_guard g(master_mu_);
  return platform::foreground_process_group(writer_->fd());
}

// ---- threads ----

namespace {

struct ReaderContext {
  host::App* app;
  uint32_t id;
  Clock::time_point started_at;
  std::shared_ptr<PtyDevice> device;
  std::shared_ptr<std::atomic<bool>> first_byte_seen;
  std::shared_ptr<PtyOutputQueue> queue;
  std::string mark_key;
};

void run_pty_reader(ReaderContext c) {
  std::string buf(kReadSize, '\0');
  std::string out;
  out.reserve(kReadSize);
  DaFilter da;
  AgentSignalParser parser(
      c.id, [app = c.app](const AgentSignal& s) { app->emit_global_event(kAgentSignalEvent, agent_signal_json(s)); },
      c.mark_key);
  const auto answer = [&](std::string_view a) {
    // An answer that cannot be written has nobody to read it; the query is still removed.
    c.device->write_answer(a);
  };
  std::optional<Clock::time_point> drain_until;
  // Set once the terminal reports that nobody holds its other end: only input needs the master then.
  bool hung_up = false;
  PtyDevice& dev = *c.device;

  for (;;) {
    // While the queue is full the terminal is not read, so the program's writes wait; input, the
    // wake-up and the end are still seen. The queue wakes the reader when it has room again.
    const bool room = c.queue->has_room();
    int timeout = -1;
    if (drain_until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*drain_until - Clock::now());
      if (left.count() <= 0) break;
      // Waiting for room is not silence: the end comes when the page stops taking output.
      timeout = static_cast<int>(room ? std::min(left, kDrainIdle).count() : kDrainMax.count());
    }
    short events = dev.has_pending() ? POLLOUT : 0;
    if (room) events |= POLLIN;
    pollfd fds[2] = {{dev.wake_fd(), POLLIN, 0}, {dev.fd(), events, 0}};
    const nfds_t nfds = events != 0 && !(hung_up && !room) ? 2 : 1;
    const auto waited_from = Clock::now();
    const int r = ::poll(fds, nfds, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      log::debug(kTarget, "pty reader ended: " + last_os_error());
      break;
    }
    if (r == 0) break;  // draining, and the terminal has gone quiet (or the page took nothing)
    if (drain_until && !room) *drain_until += Clock::now() - waited_from;
    if (fds[0].revents & POLLIN) {
      dev.clear_wake();
      if (dev.end_requested() && !drain_until) drain_until = Clock::now() + kDrainMax;
    }
    if (nfds < 2) continue;
    if (fds[1].revents & POLLOUT) dev.flush_pending();
    if (!room) {
      // A hang-up is reported whatever was asked for; it is read once there is room.
      if (fds[1].revents & (POLLHUP | POLLERR)) hung_up = true;
      continue;
    }
    if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;

    const ssize_t n = ::read(dev.fd(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // EIO is how the master reports that every holder of the slave end has closed it.
      log::debug(kTarget, "pty reader ended: " + last_os_error());
      break;
    }
    if (n == 0) break;
    const std::string_view chunk(buf.data(), static_cast<size_t>(n));
    if (!c.first_byte_seen->exchange(true)) {
      log::debug(kTarget, "pty first byte after " + std::to_string(ms_since(c.started_at)) + "ms");
    }
    parser.scan_chunk(chunk);
    da.filter_chunk(chunk, out, answer);
    if (out.empty()) continue;
    da.set_forwarded_any();
    c.queue->push(out);
  }

  dev.reader_ended();
  parser.output_ended();
  c.queue->notify_one();
}

// Output goes in pieces that cost at most kMaxMessage, in order: consumption is reported as it
// goes, and what the flusher holds while the page is behind is one piece; the rest stays in the
// queue, which stops the reader at its cap. Four pieces fit in the channel's budget, so the next
// ones are on their way while the page parses the last. Each message costs both of the web view's
// processes a round of messages and a call into the page besides its bytes, so under a flood fewer
// and larger messages cost less CPU per byte.
constexpr size_t kMaxMessage = 1024 * 1024 - 256;
// What a line costs against the channel's budget beyond its bytes. Each new line scrolls, so the
// page parses `yes` about 25 times slower per byte than `cat` of text: counted by bytes alone, the
// budget that keeps the page busy under `cat` would hold a second of `yes` there, all parsed before a
// Ctrl+C shows. At 9 a piece of `yes` (three bytes a line as the terminal sends it) holds 256 KiB
// and four are in flight, 1 MiB in all, while text of ordinary lines still gets most of the budget.
constexpr size_t kLineCost = 9;
// A take at least this large means a flood is running: the flusher gathers for longer then.
constexpr size_t kFloodBytes = 64 * 1024;

bool send_output(const host::Channel& on_data, std::string bytes) {
  const auto lines_in = [](std::string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); };
  const size_t lines = lines_in(bytes);
  const size_t cost = bytes.size() + lines * kLineCost;
  if (cost <= kMaxMessage) return on_data.send_bytes(std::move(bytes), lines * kLineCost);
  // Cut by bytes into as many pieces as the cost asks for; lines spread about evenly in a flood.
  const size_t pieces = (cost + kMaxMessage - 1) / kMaxMessage;
  const size_t step = (bytes.size() + pieces - 1) / pieces;
  const std::string_view all(bytes);
  for (size_t at = 0; at < all.size(); at += step) {
    const std::string_view piece = all.substr(at, step);
    if (!on_data.send_bytes(std::string(piece), lines_in(piece) * kLineCost)) return false;
  }
  return true;
}

void run_pty_flusher(const std::shared_ptr<PtyOutputQueue>& queue, const std::shared_ptr<std::atomic<bool>>& stop,
                     const host::Channel& on_data) {
  bool gather = true;
  bool flood = false;
  for (;;) {
    if (!queue->wait_for_bytes([&] { return stop->load(std::memory_order_acquire); }, std::chrono::milliseconds(50))) {
      if (stop->load(std::memory_order_acquire)) return;
      continue;
    }
    // Let a burst of small reads gather into one message; after a full piece more is waiting already.
    // In a flood it gathers for up to 16 ms, or until a full piece is queued.
    if (gather) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      for (int i = 0; flood && i < 3 && queue->size() < kMaxMessage; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
      }
    }
    std::string bytes = queue->take(kMaxMessage);
    gather = bytes.size() < kMaxMessage;
    flood = bytes.size() >= kFloodBytes;
    if (bytes.empty()) continue;
    // Waits while the page is behind with earlier output; meanwhile the queue fills up to its cap.
    if (!send_output(on_data, std::move(bytes))) {
      log::debug(kTarget, "pty flusher exiting, channel closed: the page released the channel");
      // Nobody takes output any more: the reader must not wait for room.
      queue->abandon();
      return;
    }
  }
}

struct WaiterContext {
  host::App* app;
  uint32_t id;
  std::shared_ptr<proc::Child> child;
  std::shared_ptr<std::atomic<bool>> exited;
  // Weak: holding the master open would keep a shell that ignores SIGHUP from ever seeing the hang-up.
  std::weak_ptr<PtyDevice> device;
  NamedThread reader;
  NamedThread flusher;
  std::shared_ptr<PtyOutputQueue> queue;
  std::shared_ptr<std::atomic<bool>> flusher_stop;
  host::Channel on_data;
  host::Channel on_exit;
};

void run_pty_waiter(WaiterContext& c) {
  const proc::ExitStatus status = c.child->wait();
  int code;
  if (status.code) {
    code = *status.code;
  } else if (status.signal) {
    code = 1;
  } else {
    log::warn(kTarget, "pty child wait failed: no exit status");
    code = -1;
  }
  c.exited->store(true, std::memory_order_release);
  if (auto dev = c.device.lock()) dev->request_end();
  c.reader.join();

  // The flusher sends everything queued before it stops; joining it keeps its last message ahead of
  // ours.
  c.flusher_stop->store(true, std::memory_order_release);
  c.queue->notify_all();
  c.flusher.join();
  if (std::string rest = c.queue->take(); !rest.empty()) {
    if (!send_output(c.on_data, std::move(rest))) {
      log::debug(kTarget, "pty final-data send failed (channel closed): the page released the channel");
    }
  }
  if (!c.on_exit.send(Json(code))) {
    log::debug(kTarget, "pty exit send failed (channel closed): the page released the channel");
  }
  std::shared_ptr<PtySession> session = c.app->state<PtyState>().remove(c.id);
  session.reset();
}

}  // namespace

Result<StartedSession> spawn_pty_session(host::App& app, SessionStart start) {
  const platform::PtySize size{start.rows, start.cols, 0, 0};
  auto pair = platform::open_pty(size);
  if (!pair) return std::move(pair).take_error();

  auto mark_key = generate_mark_key();
  if (!mark_key) return std::move(mark_key).take_error();
  const ShellHost shell_host = ShellHost::from_system();
  ShellLaunch launch =
      prepare_shell_launch(shell_host, LaunchRequest{start.cwd, start.shell, start.blocks, *mark_key});
  const std::string shell_path = launch.shell.path;

  proc::SpawnOptions opts;
  opts.program = launch.shell.path;
  opts.args = std::move(launch.args);
  opts.env = launch.env.entries();
  opts.cwd = launch.cwd;
  auto spawned = platform::spawn_in_pty(*pair, std::move(opts));
  if (!spawned) return std::move(spawned).take_error();
  std::shared_ptr<proc::Child> child(std::move(*spawned));

  auto device = PtyDevice::create(std::move(pair->master));
  if (!device) {
    child->kill(SIGHUP);
    return std::move(device).take_error();
  }
  const pid_t pid = child->pid();

  auto exited = std::make_shared<std::atomic<bool>>(false);
  auto queue = std::make_shared<PtyOutputQueue>([weak = std::weak_ptr<PtyDevice>(*device)] {
    if (auto dev = weak.lock()) dev->wake();
  });
  auto session = std::make_shared<PtySession>(start.id, child, *device, exited,
                                              pid > 0 ? static_cast<uint32_t>(pid) : 0, queue);
  auto flusher_stop = std::make_shared<std::atomic<bool>>(false);
  auto first_byte_seen = std::make_shared<std::atomic<bool>>(false);
  const auto started_at = Clock::now();

  auto reader = NamedThread::spawn("orvem-pty-reader", kThreadStack,
                                   [ctx = ReaderContext{&app, start.id, started_at, *device, first_byte_seen,
                                                        queue, *mark_key}]() mutable { run_pty_reader(std::move(ctx)); });
  if (!reader) fatal("spawn pty reader thread");
  auto flusher = NamedThread::spawn("orvem-pty-flusher", kThreadStack, [queue, flusher_stop, on_data = start.on_data] {
    run_pty_flusher(queue, flusher_stop, on_data);
  });
  if (!flusher) fatal("spawn pty flusher thread");

  PtyState& state = app.state<PtyState>();
  auto waiter_ctx = std::make_shared<WaiterContext>(WaiterContext{&app, start.id, child, exited, *device,
                                                                  std::move(*reader), std::move(*flusher), queue,
                                                                  flusher_stop, start.on_data, start.on_exit});
  state.detached.begin();
  spawn_detached(
      "orvem-pty-waiter",
      [waiter_ctx, &state]() mutable {
        run_pty_waiter(*waiter_ctx);
        waiter_ctx.reset();  // everything the session's threads held goes before the count drops
        state.detached.end();
      },
      kThreadStack);

  return StartedSession{std::move(session), size, std::move(*mark_key), shell_path};
}

}  // namespace orvem::pty
