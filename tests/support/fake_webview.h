// A web view for tests: records channel messages and events; channels can be released to make later
// sends fail, as when a page drops them. It takes everything at once, as a page infinitely fast
// would, with no flow control at all; PacedPage is the real page script, taking its time.
#pragma once

#include <condition_variable>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/request.h"
#include "host/webview.h"

namespace orvem::testing {

class FakeWebView : public host::WebView {
 public:
  explicit FakeWebView(std::string label = "main") : label_(std::move(label)) {}

  struct Sent {
    uint32_t channel;
    host::ChannelMessage message;
  };
  struct Event {
    std::string name;
    Json payload;
  };

  std::string label() const override { return label_; }
  host::SendResult send_channel(uint32_t channel_id, host::ChannelMessage message,
                                const host::SendOptions& options) override;
  bool emit(std::string_view event, const Json& payload) override;

  // A channel of the page's, as the page makes one before passing it in a call. Here just a number.
  virtual uint32_t new_channel(bool paced);

  void release_channel(uint32_t id);
  void close();  // every later send and emit fails

  std::vector<Sent> sent() const;
  std::vector<Sent> sent_on(uint32_t channel) const;
  std::vector<Event> events() const;
  // Raw bytes sent on a channel, concatenated.
  std::string bytes_on(uint32_t channel) const;
  // Where `needle` first occurs in those bytes at or after `from`, or npos; `size` gets their length,
  // so that a caller waiting for output can search on from where it stopped (nothing copied).
  size_t find_bytes(uint32_t channel, std::string_view needle, size_t from = 0, size_t* size = nullptr) const;
  // Waits until `pred` holds over the recorded state or the time runs out.
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 protected:
  // Adds a message to what the page has got; false once the channel or the page is gone.
  bool record(uint32_t channel_id, host::ChannelMessage message);

 private:
  std::string label_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
  std::map<uint32_t, std::string> bytes_;  // raw bytes per channel, as they came
  std::vector<Event> events_;
  std::set<uint32_t> released_;
  bool closed_ = false;
  uint32_t next_channel_ = 1;
};

// A call's outcome as the page would see it.
struct Reply {
  bool done = false;
  bool ok = false;
  Json value;
};

// Builds requests and waits for their replies.
class Caller {
 public:
  explicit Caller(host::App& app, std::shared_ptr<FakeWebView> wv = std::make_shared<FakeWebView>())
      : app_(app), webview_(std::move(wv)) {}

  // Dispatches `name` with JSON arguments and waits for the reply (task commands included). A name
  // the dispatcher does not know gives the host's "Command {} not found" rejection.
  Reply call(const std::string& name, Json args = Json::object(),
             std::chrono::milliseconds timeout = std::chrono::seconds(30));
  Reply call_raw(const std::string& name, std::string body, std::map<std::string, std::string> headers,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
  Reply call_request(host::Request req, std::chrono::milliseconds timeout);

  FakeWebView& webview() { return *webview_; }
  std::shared_ptr<FakeWebView> webview_ptr() { return webview_; }
  // "__CHANNEL__:ID"
  static std::string channel_arg(uint32_t id) { return "__CHANNEL__:" + std::to_string(id); }

 private:
  host::App& app_;
  std::shared_ptr<FakeWebView> webview_;
};

}  // namespace orvem::testing
