/*
 * Keeps an in-memory web view for tests and a caller that drives the app's dispatcher through it.
 * Sends and emits append to lists under one mutex and notify a condition variable, which
 * wait_until uses to re-check a test's predicate, and every reader returns a copy taken under that
 * lock. Caller attaches the view to each request, turns its responder into a promise and blocks on
 * the future until the timeout.
 */
#include "support/fake_webview.h"

#include <future>

#include "app/dispatcher.h"

namespace orvem::testing {

host::SendResult FakeWebView::send_channel(uint32_t channel_id, host::ChannelMessage message,
                                           const host::SendOptions&) {
  // Options are ignored: a send here is never Full, only Sent or Closed, as record decides.
  return record(channel_id, std::move(message)) ? host::SendResult::Sent : host::SendResult::Closed;
}

bool FakeWebView::record(uint32_t channel_id, host::ChannelMessage message) {
  {
    std::lock_guard g(mu_);
    if (closed_ || released_.count(channel_id)) return false;
    // Only string messages count as raw bytes, so "ab" then "c" read back as "abc"; JSON messages
    // are kept in sent_ alone.
    if (const auto* b = std::get_if<std::string>(&message)) bytes_[channel_id] += *b;
    sent_.push_back({channel_id, std::move(message)});
  }
  cv_.notify_all();
  return true;
}

bool FakeWebView::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard g(mu_);
    if (closed_) return false;
    events_.push_back({std::string(event), payload});
  }
  cv_.notify_all();
  return true;
}

// The paced flag is ignored; ids start at 1 and only grow, so 0 never names a channel here.
uint32_t FakeWebView::new_channel(bool) {
  std::lock_guard g(mu_);
  return next_channel_++;
}

void FakeWebView::release_channel(uint32_t id) {
  std::lock_guard g(mu_);
  released_.insert(id);
}

void FakeWebView::close() {
  std::lock_guard g(mu_);
  closed_ = true;
}

std::vector<FakeWebView::Sent> FakeWebView::sent() const {
  std::lock_guard g(mu_);
  return sent_;
}

std::vector<FakeWebView::Sent> FakeWebView::sent_on(uint32_t channel) const {
  std::lock_guard g(mu_);
  std::vector<Sent> out;
  for (const auto& s : sent_) {
    if (s.channel == channel) out.push_back(s);
  }
  return out;
}

std::vector<FakeWebView::Event> FakeWebView::events() const {
  std::lock_guard g(mu_);
  return events_;
}

std::string FakeWebView::bytes_on(uint32_t channel) const {
  std::lock_guard g(mu_);
  auto it = bytes_.find(channel);
  return it == bytes_.end() ? std::string() : it->second;
}

size_t FakeWebView::find_bytes(uint32_t channel, std::string_view needle, size_t from, size_t* size) const {
  std::lock_guard g(mu_);
  auto it = bytes_.find(channel);
  const std::string_view all = it == bytes_.end() ? std::string_view() : std::string_view(it->second);
  if (size) *size = all.size();
  // A start past the end gives npos without searching; at exactly the end only an empty needle
  // matches.
  return from > all.size() ? std::string_view::npos : all.find(needle, from);
}

bool FakeWebView::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The lock is dropped around each pred call because pred usually reads through sent() or
  // bytes_on(), which take mu_ themselves. Waits are capped at 20 ms so state that never notifies
  // cv_ is still re-checked, and after the deadline pred gets one last look.
  std::unique_lock lk(mu_);
  while (true) {
    lk.unlock();
    const bool ok = pred();
    lk.lock();
    if (ok) return true;
    if (cv_.wait_until(lk, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lk.unlock();
      return pred();
    }
  }
}

Reply Caller::call_request(host::Request req, std::chrono::milliseconds timeout) {
  // Shared so the promise stays alive for the responder even after this call has timed out and
  // returned.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto fut = promise->get_future();
  req.webview = webview_;
  req.responder = host::Responder([promise](bool ok, Json value) {
    promise->set_value(Reply{true, ok, std::move(value)});
  });
  if (!app::command_dispatcher(app_, std::move(req))) {
    // An unknown name leaves the request with us, unanswered; the host rejects it.
    req.responder.reject("Command " + req.name + " not found");
  }
  // A timeout gives a default Reply with done false; any answer sets done true, whatever ok says.
  if (fut.wait_for(timeout) != std::future_status::ready) return Reply{};
  return fut.get();
}

Reply Caller::call(const std::string& name, Json args, std::chrono::milliseconds timeout) {
  host::Request req;
  req.name = name;
  req.payload = std::move(args);
  return call_request(std::move(req), timeout);
}

Reply Caller::call_raw(const std::string& name, std::string body, std::map<std::string, std::string> headers,
                       std::chrono::milliseconds timeout) {
  host::Request req;
  req.name = name;
  req.payload = std::move(body);
  req.headers = std::move(headers);
  return call_request(std::move(req), timeout);
}

}  // namespace orvem::testing
