#include "support/paced_page.h"

#include <chrono>

namespace orvem::testing {

using namespace std::chrono_literals;

PacedPage::PacedPage(host::PageOutbox::Budget budget, std::string label)
    : FakeWebView(std::move(label)), outbox_(budget) {
  thread_ = std::thread([this] { run(); });
}

PacedPage::~PacedPage() {
  {
    std::lock_guard g(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  outbox_.close();
  thread_.join();
}

host::SendResult PacedPage::send_channel(uint32_t channel_id, host::ChannelMessage message,
                                         const host::SendOptions& options) {
  host::PageOutbox::Admit admit;
  if (options.latest_only) admit.mode = host::PageOutbox::Admit::LatestOnly;
  if (options.max_wait) admit.deadline = host::PageOutbox::Clock::now() + *options.max_wait;
  const auto push = outbox_.push_channel(channel_id, message, admit);
  note_outstanding(channel_id);
  if (push == host::PageOutbox::Push::NeedsFlush) {
    std::lock_guard g(mu_);
    work_ = true;
    wake_.notify_all();
  }
  if (push == host::PageOutbox::Push::Closed) return host::SendResult::Closed;
  if (push == host::PageOutbox::Push::Full) return host::SendResult::Full;
  return host::SendResult::Sent;
}

bool PacedPage::emit(std::string_view event, const Json& payload) {
  const auto push = outbox_.push_event(event, payload);
  if (push == host::PageOutbox::Push::NeedsFlush) {
    std::lock_guard g(mu_);
    work_ = true;
    wake_.notify_all();
  }
  return push != host::PageOutbox::Push::Closed;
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

void PacedPage::set_rate(size_t bytes_per_second) {
  std::lock_guard g(mu_);
  rate_ = bytes_per_second;
}

void PacedPage::hold_while(std::function<bool()> hold) {
  std::lock_guard g(mu_);
  hold_ = std::move(hold);
}

bool PacedPage::held() {
  std::function<bool()> hold;
  {
    std::lock_guard g(mu_);
    if (stop_) return false;
    hold = hold_;
  }
  return hold && hold();
}

void PacedPage::close_page() {
  outbox_.close();
  FakeWebView::close();
}

void PacedPage::run() {
  std::string script;
  for (;;) {
    {
      std::unique_lock lk(mu_);
      wake_.wait(lk, [&] { return work_ || stop_; });
      if (stop_) return;
      work_ = false;
    }
    while (outbox_.take_script(script, 4 << 20)) {
      const size_t open = script.find("([");
      const size_t close = script.rfind("]);");
      Json entries = Json::parse(script.substr(open + 1, close - open));
      outbox_.batch_done();
      for (const Json& e : entries) {
        if (e[0] == 2) {
          (void)FakeWebView::emit(e[1].get<std::string>(), e[2]);
          continue;
        }
        const uint32_t id = e[1].get<uint32_t>();
        host::ChannelMessage m;
        size_t size = 0;
        if (e[0] == 1) {
          std::string bytes = base64_decode(e[2].get<std::string>());
          size = bytes.size();
          m = std::move(bytes);
        } else {
          m = e[2];
        }
        // Consuming takes time: nothing while held, then at the set rate.
        while (held()) std::this_thread::sleep_for(5ms);
        size_t rate;
        {
          std::lock_guard g(mu_);
          if (stop_) return;
          rate = rate_;
        }
        if (rate > 0 && size > 0) std::this_thread::sleep_for(std::chrono::microseconds(size * 1000000 / rate));
        if (!record(id, std::move(m))) {
          outbox_.release_channel(id);
          continue;
        }
        if (outbox_.consumed(id, 1)) {
          std::lock_guard g(mu_);
          work_ = true;
        }
      }
    }
  }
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
    if (v < 0) break;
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
