/*
 * Runs the host's bridge script in a node child and plays the web process's part between it and
 * the host's PageOutbox. Frames go both ways as a type byte, a 4-byte little-endian length and a
 * payload. A writer thread alone writes them, a reader thread dispatches the page's frames, a
 * flusher hands over one batch at a time and waits for its value, and a holder polls the test's
 * hold predicate. Sends and emits only enter the outbox; channel messages reach the recorded state
 * when the page hands them back, events when their batch goes out.
 */
#include "support/paced_page.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "host/ipc_wire.h"
#include "host/page_script.h"

namespace orvem::testing {

using namespace std::chrono_literals;

namespace {

// Little-endian: 0x01020304 goes out as bytes 04 03 02 01, the order get_u32 reads back.
void put_u32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get_u32(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Retries short or interrupted writes; false once the pipe fails or takes nothing.
bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool read_all(int fd, char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

PacedPage::PacedPage(host::PageOutbox::Budget budget, std::string label)
    : FakeWebView(std::move(label)), outbox_(budget) {
  proc::SpawnOptions o;
  o.program = ORVEM_TEST_NODE;
  o.args = {ORVEM_TEST_PAGE_HOST};
  o.stdin_mode = proc::Stdio::Pipe;
  o.stdout_mode = proc::Stdio::Pipe;
  o.stderr_mode = proc::Stdio::Inherit;
  auto child = proc::spawn(std::move(o));
  if (!child) {
    std::fprintf(stderr, "PacedPage: cannot start node: %s\n", child.error().c_str());
    std::abort();
  }
  node_ = std::move(*child);
  // No other frame can be queued before the constructor returns, so the bridge script is always
  // the first frame the page gets.
  writer_ = std::thread([this] { write_frames(); });
  reader_ = std::thread([this] { read_frames(); });
  flusher_ = std::thread([this] { deliver_batches(); });
  holder_ = std::thread([this] { watch_hold(); });
  // As the web view does at the start of every document of the app.
  send_frame('S', host::page_bridge_script("paced-page-invoke-key"));
}

PacedPage::~PacedPage() {
  {
    std::lock_guard g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  outbox_.close();
  // Order matters: stop_ and the closed outbox let the flusher and holder return, the writer
  // drains what is queued before closing node's input, and the reader ends only once node does.
  flusher_.join();
  holder_.join();
  writer_.join();  // closes the page's input: node ends
  reader_.join();
  if (!node_->wait_for(10s)) {
    node_->kill(SIGKILL);
    node_->wait();
  }
}

void PacedPage::send_frame(char type, std::string payload) {
  std::string frame(1, type);
  put_u32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  {
    std::lock_guard g(mu_);
    outgoing_.push_back(std::move(frame));
  }
  cv_.notify_all();
}

// One thread writes to the page, so that the thread reading from it never waits for the page.
void PacedPage::write_frames() {
  for (;;) {
    std::string frame;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stop_ || !outgoing_.empty(); });
      // Empty only with stop_ set, so frames queued before the stop are still written.
      if (outgoing_.empty()) break;
      frame = std::move(outgoing_.front());
      outgoing_.pop_front();
    }
    if (!write_all(node_->stdin_fd().get(), frame)) break;
  }
  node_->stdin_fd().reset();
}

void PacedPage::read_frames() {
  const int fd = node_->stdout_fd().get();
  for (;;) {
    char head[5];
    if (!read_all(fd, head, sizeof head)) break;
    std::string p(get_u32(std::string_view(head, 5), 1), '\0');
    if (!read_all(fd, p.data(), p.size())) break;
    switch (head[0]) {
      case 'd': {
        std::lock_guard g(mu_);
        result_ = std::move(p);
        cv_.notify_all();
        break;
      }
      case 'c': {
        std::lock_guard g(mu_);
        channel_made_ = get_u32(p, 0);
        cv_.notify_all();
        break;
      }
      case 'm': {
        const uint32_t id = get_u32(p, 0);
        host::ChannelMessage m;
        // After the channel id, one flag byte: 1 marks raw bytes, counted as held unparsed with
        // their peak kept; anything else is JSON, parsed without exceptions.
        if (p[4] == 1) {
          m = p.substr(5);
          std::lock_guard g(mu_);
          size_t& held = unparsed_[id];
          held += p.size() - 5;
          most_unparsed_[id] = std::max(most_unparsed_[id], held);
        } else {
          m = Json::parse(p.substr(5), nullptr, false);
        }
        if (!record(id, std::move(m))) {
          // The test let the channel go: the page does too, and tells the host.
          std::string id_bytes;
          put_u32(id_bytes, id);
          send_frame('X', id_bytes);
        }
        break;
      }
      case 'p': {
        std::lock_guard g(mu_);
        size_t& held = unparsed_[get_u32(p, 0)];
        // Clamped so the held count never wraps: 10 held and 15 reported leaves 0.
        held -= std::min<size_t>(held, get_u32(p, 4));
        break;
      }
      case 'I': {
        const uint32_t call = get_u32(p, 0);
        const uint32_t url_size = get_u32(p, 4);
        answer_call(call, std::string_view(p).substr(8, url_size), std::string_view(p).substr(8 + url_size));
        break;
      }
      default:
        std::fprintf(stderr, "PacedPage: unknown frame from the page: %c\n", head[0]);
    }
  }
  // The page is gone (it failed, or it was told to end): nobody waits for it any more.
  outbox_.close();
  // stop_ also releases a flusher waiting for a batch value and a new_channel waiting for an id.
  std::lock_guard g(mu_);
  stop_ = true;
  cv_.notify_all();
}

// The page's calls: only its progress reports reach the host here, as they are the shell's own.
void PacedPage::answer_call(uint32_t call, std::string_view url, std::string_view body) {
  std::string answer;
  put_u32(answer, call);
  const std::string progress = std::string(host::ipc::kIpcPathPrefix) + std::string(host::ipc::kProgressCall);
  if (url.ends_with(progress)) {
    if (outbox_.page_progress(Json::parse(body, nullptr, false))) wake_flusher();
    // The answer is the call id, an ok byte, then JSON text for the value or the error.
    answer += '\1';
    answer += "null";
  } else {
    answer += '\0';
    answer += "\"not available in the test page\"";
  }
  send_frame('A', std::move(answer));
}

void PacedPage::wake_flusher() {
  std::lock_guard g(mu_);
  work_ = true;
  cv_.notify_all();
}

// As GtkPage: one batch in flight; its value says what the page consumed at once.
void PacedPage::deliver_batches() {
  host::PageOutbox::Batch batch;
  for (;;) {
    {
      std::unique_lock lk(mu_);
      // work_ is cleared before draining, so a wake during the drain sets it again and another
      // pass follows.
      cv_.wait(lk, [&] { return work_ || stop_; });
      if (stop_) return;
      work_ = false;
    }
    while (outbox_.take_batch(batch, host::PageOutbox::kMaxBatchBytes)) {
      for (const Json& e : Json::parse(batch.entries, nullptr, false)) {
        // Events travel as [2, name, payload] and are recorded through the base class, since
        // PacedPage::emit would push them back into the outbox.
        if (e.is_array() && e.size() == 3 && e[0] == 2) (void)FakeWebView::emit(e[1].get<std::string>(), e[2]);
      }
      std::string frame;
      put_u32(frame, static_cast<uint32_t>(batch.entries.size()));
      frame += batch.entries;
      frame += batch.bytes;
      send_frame('D', std::move(frame));
      std::string value;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return result_.has_value() || stop_; });
        // Stopped with no value: the batch stays unfinished and the thread ends.
        if (!result_) return;
        value = std::move(*result_);
        result_.reset();
      }
      outbox_.batch_done();
      // batch_done comes first, freeing the single slot; an empty value means nothing was consumed
      // at once.
      if (!value.empty()) (void)outbox_.page_progress(Json::parse(value, nullptr, false));
    }
  }
}

void PacedPage::watch_hold() {
  bool held = false;
  for (;;) {
    std::function<bool()> hold;
    {
      std::unique_lock lk(mu_);
      // The predicate is copied under the lock and run outside it, so it may call methods that
      // take mu_; a frame goes out only when its answer changes.
      if (cv_.wait_for(lk, 5ms, [&] { return stop_; })) return;
      hold = hold_;
    }
    const bool now = hold && hold();
    if (now != held) {
      held = now;
      send_frame('H', held ? "1" : "0");
    }
  }
}

host::SendResult PacedPage::send_channel(uint32_t channel_id, host::ChannelMessage message,
                                         const host::SendOptions& options) {
  host::PageOutbox::Admit admit;
  admit.extra_cost = options.extra_cost;
  if (options.latest_only) admit.mode = host::PageOutbox::Admit::LatestOnly;
  if (options.max_wait) admit.deadline = host::PageOutbox::Clock::now() + *options.max_wait;
  // Not recorded here: the message reaches sent() only when the page hands it back.
  const auto push = outbox_.push_channel(channel_id, message, admit);
  note_outstanding(channel_id);
  if (push == host::PageOutbox::Push::NeedsFlush) wake_flusher();
  if (push == host::PageOutbox::Push::Closed) return host::SendResult::Closed;
  if (push == host::PageOutbox::Push::Full) return host::SendResult::Full;
  return host::SendResult::Sent;
}

bool PacedPage::emit(std::string_view event, const Json& payload) {
  const auto push = outbox_.push_event(event, payload);
  if (push == host::PageOutbox::Push::NeedsFlush) wake_flusher();
  return push != host::PageOutbox::Push::Closed;
}

uint32_t PacedPage::new_channel(bool paced) {
  send_frame('C', std::string(1, paced ? '\1' : '\0'));
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return channel_made_.has_value() || stop_; });
  // With the page stopped before answering, 0 comes back.
  const uint32_t id = channel_made_.value_or(0);
  channel_made_.reset();
  return id;
}

void PacedPage::note_outstanding(uint32_t channel_id) {
  const size_t now = outbox_.outstanding(channel_id);
  std::lock_guard g(mu_);
  size_t& most = most_[channel_id];
  most = std::max(most, now);
}

size_t PacedPage::most_outstanding(uint32_t channel_id) {
  std::lock_guard g(mu_);
  return most_[channel_id];
}

size_t PacedPage::most_unparsed(uint32_t channel_id) {
  std::lock_guard g(mu_);
  return most_unparsed_[channel_id];
}

void PacedPage::set_rate(size_t bytes_per_second) { send_frame('R', std::to_string(bytes_per_second)); }

void PacedPage::hold_while(std::function<bool()> hold) {
  std::lock_guard g(mu_);
  hold_ = std::move(hold);
}

void PacedPage::close_page() {
  outbox_.close();
  // Later records fail, so messages the page still hands back make it let their channel go too.
  FakeWebView::close();
}

std::string base64_decode(std::string_view s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : s) {
    const int v = val(c);
    // Stops at the first character outside the alphabet, so '=' padding ends decoding and leftover
    // bits are dropped.
    if (v < 0) break;
    // Only the low 24 bits are kept; each full byte is taken from the top, e.g. "TWE": T=19, W=22
    // give 1238 in 12 bits, byte 1238>>4 = 77 'M'; E=4 gives 79236 in 10 bits, byte
    // (79236>>2)&0xff = 97 'a'.
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace orvem::testing
