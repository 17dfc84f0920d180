/*
 * Queues one page's outgoing messages from any thread under one mutex and hands them to the main
 * thread in batches. push_channel, push_event and push_reply build each entry's text on the
 * caller's thread, then enqueue_locked, whose NeedsFlush tells exactly one caller to start a
 * flush; take_batch is then called until it returns false, which clears flushing_. Channel entries
 * are charged to a per-channel Flow until consumed or page_progress reports them done. Events are
 * charged to event_bytes_ until batch_done, which must be called once per taken batch, in order.
 * release_channel and close wake waiting senders through room_.
 */
#include "host/page_outbox.h"

#include <algorithm>

#include "host/ipc_wire.h"

namespace orvem::host {

PageOutbox::Push PageOutbox::push_channel(uint32_t channel_id, ChannelMessage message, Admit admit) {
  {
    std::lock_guard g(mu_);
    // An early refusal, so that the JSON text is not built for a channel already gone; the same
    // test is repeated under the lock below because either may change meanwhile.
    if (closed_ || released_.count(channel_id)) return Push::Closed;
  }
  Entry entry;
  entry.channel = channel_id;
  if (const Json* value = std::get_if<Json>(&message)) {
    entry.kind = Kind::Json;
    entry.text = "[0," + std::to_string(channel_id) + "," + ipc::to_json_text(*value) + "]";
    // The cost is what the budget is charged: the text as the page reads it, plus the fixed
    // overhead and whatever the sender adds.
    entry.cost = entry.text.size() + kMessageOverhead + admit.extra_cost;
  } else {
    // The message is taken by value, so its bytes can be moved into the entry rather than copied.
    std::string& bytes = std::get<std::string>(message);
    entry.kind = Kind::Bytes;
    entry.text = "[1," + std::to_string(channel_id) + "," + std::to_string(bytes.size()) + "]";
    entry.cost = bytes.size() + kMessageOverhead + admit.extra_cost;
    entry.bytes = std::move(bytes);
  }

  std::unique_lock lk(mu_);
  if (closed_ || released_.count(channel_id)) return Push::Closed;
  // Creates the flow on first use; forget_if_idle_locked removes it again once nothing refers to
  // it.
  Flow& flow = flows_[channel_id];
  switch (admit.mode) {
    case Admit::LatestOnly: {
      entry.replaceable = true;
      // A held message is simply overwritten by the newer one; the older is never sent.
      if (flow.held) {
        flow.held = std::move(entry);
        return Push::Queued;
      }
      // The channel's last message still waiting in the queue is replaced where it stands, when it
      // too is one where only the latest counts.
      for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (!is_channel(it->kind) || it->channel != channel_id) continue;
        if (!it->replaceable) break;
        flow.bytes = flow.bytes - it->cost + entry.cost;
        *it = std::move(entry);
        return Push::Queued;
      }
      // With no room the message is held, not queued; let_held_in_locked queues it once consumed
      // reports room.
      if (!fits_locked(flow, entry.cost)) {
        flow.held = std::move(entry);
        return Push::Queued;
      }
      break;
    }
    case Admit::Always:
      break;
    case Admit::Wait: {
      // Counting the waiter keeps forget_if_idle_locked from erasing the flow, and with it the
      // `flow` reference, while this sender sleeps.
      ++flow.waiting;
      const auto ready = [&] {
        // A sender also waits while a latest-only message is held, so that it cannot overtake it.
        return closed_ || released_.count(channel_id) || (!flow.held && fits_locked(flow, entry.cost));
      };
      bool ok = true;
      if (admit.deadline) {
        ok = room_.wait_until(lk, *admit.deadline, ready);
      } else {
        room_.wait(lk, ready);
      }
      // release_channel and close erase the flow, so `flow` must not be touched after either;
      // waiting is not decremented on this path.
      if (closed_ || released_.count(channel_id)) return Push::Closed;  // the flow is gone with it
      --flow.waiting;
      if (!ok) {
        // A timed-out sender may have created the flow just for this send; it is dropped if
        // nothing else uses it.
        forget_if_idle_locked(channel_id);
        return Push::Full;
      }
      break;
    }
  }
  return enqueue_locked(std::move(entry));
}

PageOutbox::Push PageOutbox::push_channel(uint32_t channel_id, ChannelMessage message) {
  return push_channel(channel_id, std::move(message), Admit{});
}

bool PageOutbox::fits_locked(const Flow& flow, size_t cost) const {
  // An empty flow always fits, which is how a message larger than the whole budget gets through
  // alone. Example: budget 4 MiB, a 5 MiB message goes once bytes is 0.
  return flow.bytes == 0 || flow.bytes + cost <= budget_.channel_bytes;
}

PageOutbox::Push PageOutbox::push_event(std::string_view event, const Json& payload) {
  Entry entry;
  entry.kind = Kind::Event;
  entry.channel = 0;
  entry.text = "[2," + ipc::to_json_text(Json(std::string(event))) + "," + ipc::to_json_text(payload) + "]";
  entry.cost = entry.text.size() + kMessageOverhead;
  std::lock_guard g(mu_);
  if (closed_) return Push::Closed;
  // The page is behind on events: the oldest of those it has not got yet make way.
  for (auto it = entries_.begin(); it != entries_.end() && event_bytes_ + entry.cost > budget_.event_bytes;) {
    if (it->kind != Kind::Event) {
      ++it;
      continue;
    }
    event_bytes_ -= it->cost;
    ++dropped_events_;
    it = entries_.erase(it);
  }
  return enqueue_locked(std::move(entry));
}

PageOutbox::Push PageOutbox::push_reply(uint32_t call, bool ok, std::string_view body) {
  Entry entry;
  entry.kind = Kind::Reply;
  entry.channel = 0;
  entry.cost = 0;  // counted against no budget
  // The reply's JSON text goes inside the entries, so that the page parses it once, with them.
  const std::string head = "[3," + std::to_string(call) + (ok ? ",1," : ",0,");
  entry.text.reserve(head.size() + body.size() + 1);
  entry.text += head;
  // `body` goes in unescaped, as the value of the entry's fourth element.
  entry.text += body;
  entry.text += ']';
  std::lock_guard g(mu_);
  if (closed_) return Push::Closed;
  return enqueue_locked(std::move(entry));
}

PageOutbox::Push PageOutbox::enqueue_locked(Entry entry) {
  if (entry.kind == Kind::Event) {
    event_bytes_ += entry.cost;
  } else if (is_channel(entry.kind)) {
    Flow& flow = flows_[entry.channel];
    flow.bytes += entry.cost;
    ++flow.queued;
  }
  entries_.push_back(std::move(entry));
  // flushing_ stays set until take_batch finds nothing left, so only one NeedsFlush is returned
  // per flush.
  if (flushing_) return Push::Queued;
  flushing_ = true;
  return Push::NeedsFlush;
}

bool PageOutbox::take_batch(Batch& batch, size_t max_bytes) {
  std::lock_guard g(mu_);
  batch.entries.clear();
  batch.bytes.clear();
  // An empty queue or a closed page ends the flush, so the next push returns NeedsFlush again.
  if (entries_.empty() || closed_) {
    flushing_ = false;
    return false;
  }
  // Sized once: growing a multi-megabyte text step by step costs more than writing it.
  size_t n = 0, text = 2, bytes = 0;
  for (const auto& e : entries_) {
    if (n > 0 && text + bytes + e.text.size() + e.bytes.size() + 1 > max_bytes) break;
    text += e.text.size() + 1;
    bytes += e.bytes.size();
    ++n;
  }
  // A batch of one message takes its bytes as they are.
  if (n == 1 && !entries_.front().bytes.empty()) batch.bytes = std::move(entries_.front().bytes);
  batch.entries.reserve(text);
  batch.bytes.reserve(bytes);
  batch.entries += '[';
  size_t events = 0;
  for (size_t i = 0; i < n; ++i) {
    Entry& e = entries_.front();
    if (i) batch.entries += ',';
    batch.entries += e.text;
    if (n > 1) batch.bytes += e.bytes;
    if (e.kind == Kind::Event) {
      events += e.cost;
    } else if (is_channel(e.kind)) {
      Flow& flow = flows_[e.channel];
      --flow.queued;
      // Costs are recorded in the order handed out, so consumed releases them oldest first.
      flow.given.push_back(e.cost);
    }
    entries_.pop_front();
  }
  batch.entries += ']';
  // One element per batch, even with no events, so batch_done pairs with batches by position.
  batch_events_.push_back(events);
  return true;
}

void PageOutbox::script_of(std::string_view entries, std::string_view bytes, std::string& script) {
  // The call is guarded, so a page without the deliver function does nothing; the entries go in as
  // a JavaScript array literal and the base64 needs no escaping inside its quotes.
  static const std::string kHead =
      "window." + std::string(ipc::kDeliverFunction) + "&&window." + std::string(ipc::kDeliverFunction) + "(";
  const std::string b64 = base64_encode(bytes);
  script.clear();
  script.reserve(kHead.size() + entries.size() + b64.size() + 8);
  script += kHead;
  script += entries;
  script += ",\"";
  script += b64;
  script += "\");";
}

void PageOutbox::batch_done() {
  std::lock_guard g(mu_);
  // Nothing to pair with, for example after close cleared the list.
  if (batch_events_.empty()) return;
  // min keeps the count from wrapping below zero.
  event_bytes_ -= std::min(event_bytes_, batch_events_.front());
  batch_events_.pop_front();
}

bool PageOutbox::consumed(uint32_t channel_id, size_t count) {
  std::lock_guard g(mu_);
  auto it = flows_.find(channel_id);
  // Unknown channels, which includes released ones, and a count of 0 change nothing.
  if (it == flows_.end() || count == 0) return false;
  Flow& flow = it->second;
  // A count larger than what was given stops at what was given.
  for (; count > 0 && !flow.given.empty(); --count) {
    flow.bytes -= flow.given.front();
    flow.given.pop_front();
  }
  const bool flush = let_held_in_locked(flow);
  // Any consumption may make room, so every waiter rechecks its own condition.
  room_.notify_all();
  forget_if_idle_locked(channel_id);
  return flush;
}

bool PageOutbox::let_held_in_locked(Flow& flow) {
  // Queues the held message only once it fits; the result says whether a flush must be started.
  if (!flow.held || !fits_locked(flow, flow.held->cost)) return false;
  Entry held = std::move(*flow.held);
  flow.held.reset();
  return enqueue_locked(std::move(held)) == Push::NeedsFlush;
}

namespace {
// A whole number from 0 to `max`, as the page reports ids and counts.
std::optional<uint64_t> whole(const Json& v, uint64_t max) {
  // Accepts unsigned or nonnegative signed integers up to `max`; floats, strings and negatives
  // give nullopt.
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n <= max) return n;
  } else if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
  }
  return std::nullopt;
}
}  // namespace

bool PageOutbox::page_progress(const Json& report) {
  if (!report.is_array()) return false;
  bool flush = false;
  if (report.size() > 0 && report[0].is_array()) {
    // Releases are handled before the acknowledgements, so acknowledgements for a just-released
    // channel find no flow and are ignored.
    for (const auto& id : report[0]) {
      if (auto n = whole(id, UINT32_MAX)) release_channel(static_cast<uint32_t>(*n));
    }
  }
  if (report.size() > 1 && report[1].is_array()) {
    const Json& acks = report[1];
    // Read in pairs; a trailing id without a count is ignored, as is a pair whose id or count is
    // not a whole number.
    for (size_t i = 0; i + 1 < acks.size(); i += 2) {
      const auto id = whole(acks[i], UINT32_MAX);
      const auto count = whole(acks[i + 1], SIZE_MAX);
      if (id && count && consumed(static_cast<uint32_t>(*id), static_cast<size_t>(*count))) flush = true;
    }
  }
  return flush;
}

void PageOutbox::forget_if_idle_locked(uint32_t channel_id) {
  auto it = flows_.find(channel_id);
  if (it == flows_.end()) return;
  const Flow& f = it->second;
  // A flow is erased only when nothing is outstanding, queued, held or waiting on it.
  if (f.bytes == 0 && f.queued == 0 && !f.held && f.waiting == 0) flows_.erase(it);
}

void PageOutbox::drop_queued_locked(uint32_t channel_id) {
  // Flow counters are not adjusted because release_channel erases the flow right after.
  std::erase_if(entries_, [&](const Entry& e) { return is_channel(e.kind) && e.channel == channel_id; });
}

void PageOutbox::release_channel(uint32_t channel_id) {
  std::lock_guard g(mu_);
  // Ids are never removed from released_, so every later push on this id returns Closed.
  released_.insert(channel_id);
  drop_queued_locked(channel_id);
  flows_.erase(channel_id);
  room_.notify_all();
}

void PageOutbox::close() {
  std::lock_guard g(mu_);
  closed_ = true;
  entries_.clear();
  // Waiting senders see closed_ and return Closed without touching their erased flow.
  flows_.clear();
  event_bytes_ = 0;
  batch_events_.clear();
  room_.notify_all();
}

bool PageOutbox::closed() const {
  std::lock_guard g(mu_);
  return closed_;
}

size_t PageOutbox::queued() const {
  std::lock_guard g(mu_);
  // A count of entries, not of bytes.
  return entries_.size();
}

size_t PageOutbox::outstanding(uint32_t channel_id) const {
  std::lock_guard g(mu_);
  auto it = flows_.find(channel_id);
  if (it == flows_.end()) return 0;
  // Includes a held latest-only message, which is charged to nothing until it is queued.
  return it->second.bytes + (it->second.held ? it->second.held->cost : 0);
}

size_t PageOutbox::dropped_events() const {
  std::lock_guard g(mu_);
  return dropped_events_;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The output is sized to ceil(n/3)*4 and prefilled with '=', so padding remains wherever the
  // tail writes nothing. Example: 1 byte gives two '=', 2 bytes give one.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    // Three bytes make a 24-bit value, split into four 6-bit indices into kDigits.
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | uint32_t{in[i + 2]};
    o[0] = kDigits[(v >> 18) & 63];
    o[1] = kDigits[(v >> 12) & 63];
    o[2] = kDigits[(v >> 6) & 63];
    o[3] = kDigits[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest) {
    // One or two bytes remain; the missing low bits are zero, so the last digit written carries
    // them as zeros.
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    o[0] = kDigits[(v >> 18) & 63];
    o[1] = kDigits[(v >> 12) & 63];
    if (rest == 2) o[2] = kDigits[(v >> 6) & 63];
  }
  return out;
}

}  // namespace orvem::host
