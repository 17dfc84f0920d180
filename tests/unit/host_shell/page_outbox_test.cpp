// Messages into a page: order across batches and threads, batch sizes, bytes and text encoding, and
// what happens once the page is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>

#include "host/ipc_wire.h"
#include "host/page_outbox.h"
#include "host/page_script.h"
#include "scratch_dir.h"
#include "support/paced_page.h"

namespace orvem::host {
namespace {

// The entries of one batch, each raw-bytes entry with its bytes in place of their length.
Json entries_of(const PageOutbox::Batch& b) {
  Json e = Json::parse(b.entries);
  size_t at = 0;
  for (auto& m : e) {
    if (m[0] != 1) continue;
    const size_t n = m[2].get<size_t>();
    m[2] = b.bytes.substr(at, n);
    at += n;
  }
  EXPECT_EQ(at, b.bytes.size()) << "every byte belongs to an entry";
  return e;
}

// node run with `args` (a shell's words): its exit status and what it wrote on both outputs, or
// nothing when it could not be started.
struct NodeRun {
  int status;
  std::string out;
};
std::optional<NodeRun> run_node(const std::string& args) {
  const std::string cmd = "node " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  NodeRun run{0, {}};
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) run.out.append(buf, n);
  run.status = ::pclose(p);
  return run;
}

std::optional<PageOutbox::Batch> take(PageOutbox& box, size_t max_bytes) {
  PageOutbox::Batch b;
  if (!box.take_batch(b, max_bytes)) return std::nullopt;
  return b;
}


TEST(PageOutbox, OnlyTheFirstPushOfAnIdleOutboxAsksForAFlush) {
  PageOutbox box;
  EXPECT_EQ(box.push_channel(1, Json(1)), PageOutbox::Push::NeedsFlush);
  EXPECT_EQ(box.push_channel(1, Json(2)), PageOutbox::Push::Queued);
  ASSERT_TRUE(take(box, 1 << 20));
  // The flusher keeps going until it finds the outbox empty; until then nobody else is asked.
  EXPECT_EQ(box.push_event("e", nullptr), PageOutbox::Push::Queued);
  ASSERT_TRUE(take(box, 1 << 20));
  EXPECT_FALSE(take(box, 1 << 20));
  EXPECT_EQ(box.push_event("e", nullptr), PageOutbox::Push::NeedsFlush);
}

TEST(PageOutbox, BatchesKeepOrderAndRespectTheSizeLimit) {
  PageOutbox box;
  for (int i = 0; i < 1000; ++i) (void)box.push_channel(3, Json{{"n", i}});
  int next = 0;
  size_t batches = 0;
  while (auto batch = take(box, 2000)) {
    ++batches;
    EXPECT_LE(batch->entries.size() + batch->bytes.size(), 2100u);
    for (auto& e : entries_of(*batch)) {
      EXPECT_EQ(e[0], 0);
      EXPECT_EQ(e[1], 3);
      EXPECT_EQ(e[2]["n"], next++);
    }
  }
  EXPECT_EQ(next, 1000);
  EXPECT_GT(batches, 1u);
}

TEST(PageOutbox, AMessageLargerThanTheLimitStillGoesAlone) {
  PageOutbox box;
  (void)box.push_channel(1, std::string(10000, 'x'));
  (void)box.push_channel(1, Json(2));
  auto first = take(box, 100);
  ASSERT_TRUE(first);
  EXPECT_EQ(entries_of(*first).size(), 1u);
  EXPECT_EQ(entries_of(*take(box, 100)).size(), 1u);
}

TEST(PageOutbox, RawBytesArriveExactly) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  PageOutbox box;
  for (size_t len : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) (void)box.push_channel(9, all.substr(0, len));
  Json e = entries_of(*take(box, 1 << 20));
  ASSERT_EQ(e.size(), 7u);
  size_t i = 0;
  for (size_t len : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    EXPECT_EQ(e[i][0], 1);
    EXPECT_EQ(e[i][2].get<std::string>(), all.substr(0, len)) << len;
    ++i;
  }
  // As a script, the bytes travel in base64.
  (void)box.push_channel(9, all);
  std::string script;
  PageOutbox::script_of(take(box, 1 << 20)->entries, all, script);
  EXPECT_EQ(script, "window.__ORVEM_DELIVER__&&window.__ORVEM_DELIVER__([[1,9,256]],\"" + base64_encode(all) + "\");");
  EXPECT_EQ(base64_encode("Man"), "TWFu");
  EXPECT_EQ(base64_encode("Ma"), "TWE=");
  EXPECT_EQ(base64_encode("M"), "TQ==");
}

TEST(PageOutbox, TextThatIsNotUtf8IsRepairedNotDropped) {
  PageOutbox box;
  (void)box.push_event("fs:changed", Json(std::string("a\xc3")));
  (void)box.push_channel(2, Json{{std::string("k\xff"), "v"}});
  Json e = entries_of(*take(box, 1 << 20));  // parses: the entries are valid UTF-8 JSON
  EXPECT_EQ(e[0][0], 2);
  EXPECT_EQ(e[0][1], "fs:changed");
  EXPECT_EQ(e[0][2], "a\xEF\xBF\xBD");
}

TEST(PageOutbox, AClosedOutboxRefusesAndForgets) {
  PageOutbox box;
  (void)box.push_channel(1, Json(1));
  box.close();
  EXPECT_EQ(box.push_channel(1, Json(2)), PageOutbox::Push::Closed);
  EXPECT_FALSE(take(box, 1 << 20));
  EXPECT_EQ(box.queued(), 0u);
}

TEST(PageOutbox, AReleasedChannelRefusesWhileOthersGoOn) {
  PageOutbox box;
  (void)box.push_channel(1, Json(1));
  box.release_channel(1);
  EXPECT_EQ(box.push_channel(1, Json(2)), PageOutbox::Push::Closed);
  EXPECT_NE(box.push_channel(2, Json(3)), PageOutbox::Push::Closed);
  EXPECT_NE(box.push_event("e", nullptr), PageOutbox::Push::Closed);
  // What still waited for the released channel is dropped.
  EXPECT_EQ(entries_of(*take(box, 1 << 20)).size(), 2u);
}

TEST(PageOutbox, EachSendersMessagesStayInOrderUnderConcurrency) {
  PageOutbox box;
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&box, t] {
      for (int i = 0; i < kEach; ++i) (void)box.push_channel(static_cast<uint32_t>(t), Json(i));
    });
  }
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  bool done = false;
  while (!done) {
    done = seen == kThreads * kEach;
    while (auto batch = take(box, 64 << 10)) {
      for (auto& e : entries_of(*batch)) {
        const int t = e[1];
        EXPECT_EQ(e[2].get<int>(), next[t]++);
        ++seen;
      }
    }
    if (seen == kThreads * kEach) done = true;
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(seen, kThreads * kEach);
}

// ---- flow control ----

using namespace std::chrono_literals;

PageOutbox::Admit wait_for(std::chrono::milliseconds d) {
  return PageOutbox::Admit{PageOutbox::Admit::Wait, PageOutbox::Clock::now() + d};
}

PageOutbox::Admit latest_only() { return PageOutbox::Admit{PageOutbox::Admit::LatestOnly, std::nullopt}; }

// Takes every queued batch; the number of channel messages in them per channel.
std::map<uint32_t, size_t> take_all(PageOutbox& box) {
  std::map<uint32_t, size_t> n;
  while (auto batch = take(box, 1 << 24)) {
    for (auto& e : entries_of(*batch)) {
      if (e[0] != 2) ++n[e[1].get<uint32_t>()];
    }
  }
  box.batch_done();
  return n;
}

TEST(PageFlow, ASendOverBudgetWaitsUntilThePageConsumes) {
  PageOutbox box(PageOutbox::Budget{1000, 1000});
  const std::string chunk(400, 'x');
  EXPECT_NE(box.push_channel(1, chunk), PageOutbox::Push::Full);
  EXPECT_NE(box.push_channel(1, chunk), PageOutbox::Push::Full);
  // Over budget: with a deadline the send gives up and nothing is queued.
  EXPECT_EQ(box.push_channel(1, chunk, wait_for(30ms)), PageOutbox::Push::Full);
  EXPECT_EQ(box.queued(), 2u);
  // Another channel has a budget of its own.
  EXPECT_NE(box.push_channel(2, chunk, wait_for(0ms)), PageOutbox::Push::Full);
  // Handing the messages to the page frees nothing; consuming does.
  EXPECT_EQ(take_all(box)[1], 2u);
  EXPECT_EQ(box.push_channel(1, chunk, wait_for(0ms)), PageOutbox::Push::Full);

  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_NE(box.push_channel(1, chunk), PageOutbox::Push::Full);  // no deadline
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent);
  EXPECT_FALSE(box.consumed(1, 1));
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(box.outstanding(1), 2 * (400 + PageOutbox::kMessageOverhead));
  // Reports past what was handed over are ignored.
  take_all(box);
  box.consumed(1, 100);
  EXPECT_EQ(box.outstanding(1), 0u);
}

TEST(PageFlow, AMessagesExtraCostCountsAgainstTheBudgetUntilConsumed) {
  PageOutbox box(PageOutbox::Budget{1000, 1000});
  // 100 bytes that cost the page as much as 700: room is left for one more small message only.
  PageOutbox::Admit costly = wait_for(0ms);
  costly.extra_cost = 600;
  EXPECT_NE(box.push_channel(1, std::string(100, 'a'), costly), PageOutbox::Push::Full);
  EXPECT_EQ(box.outstanding(1), 100 + 600 + PageOutbox::kMessageOverhead);
  EXPECT_NE(box.push_channel(1, std::string(100, 'b'), wait_for(0ms)), PageOutbox::Push::Full);
  EXPECT_EQ(box.push_channel(1, std::string(100, 'c'), wait_for(10ms)), PageOutbox::Push::Full);
  take_all(box);
  box.consumed(1, 1);
  EXPECT_EQ(box.outstanding(1), 100 + PageOutbox::kMessageOverhead);
  EXPECT_NE(box.push_channel(1, std::string(100, 'c'), wait_for(0ms)), PageOutbox::Push::Full);
}

TEST(PageFlow, AMessageLargerThanTheBudgetGoesAloneOnceTheChannelIsClear) {
  PageOutbox box(PageOutbox::Budget{1000, 1000});
  EXPECT_NE(box.push_channel(1, std::string(10, 'a')), PageOutbox::Push::Full);
  EXPECT_EQ(box.push_channel(1, std::string(5000, 'b'), wait_for(10ms)), PageOutbox::Push::Full);
  take_all(box);
  box.consumed(1, 1);
  EXPECT_NE(box.push_channel(1, std::string(5000, 'b'), wait_for(0ms)), PageOutbox::Push::Full);
  EXPECT_EQ(box.push_channel(1, std::string(10, 'c'), wait_for(10ms)), PageOutbox::Push::Full);
}

TEST(PageFlow, ReleaseAndCloseEndEveryWait) {
  for (const bool close : {false, true}) {
    PageOutbox box(PageOutbox::Budget{1000, 1000});
    (void)box.push_channel(7, std::string(1000, 'x'));
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int i = 0; i < 3; ++i) {
      senders.emplace_back([&] {
        if (box.push_channel(7, std::string(100, 'y')) == PageOutbox::Push::Closed) ++refused;
      });
    }
    std::this_thread::sleep_for(30ms);
    if (close) {
      box.close();
    } else {
      // As the page reports it: the channel is gone.
      EXPECT_FALSE(box.page_progress(Json::array({Json::array({7}), Json::array()})));
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(refused, 3) << (close ? "close" : "release");
    EXPECT_EQ(box.push_channel(7, Json(1), wait_for(0ms)), PageOutbox::Push::Closed);
    EXPECT_EQ(box.queued(), 0u) << "what waited for the gone channel is dropped";
  }
}

TEST(PageFlow, ThePagesReportFreesRoomAndIgnoresWhatItDoesNotUnderstand) {
  PageOutbox box(PageOutbox::Budget{1000, 1000});
  (void)box.push_channel(1, std::string(900, 'x'));
  (void)box.push_channel(2, std::string(900, 'x'));
  take_all(box);
  for (const char* junk : {"null", "{}", "[5]", "[[], [1]]", "[[\"a\"], [\"1\", 1, -1, 2]]", "[[], [1, 1.5]]"}) {
    EXPECT_FALSE(box.page_progress(Json::parse(junk))) << junk;
  }
  EXPECT_EQ(box.outstanding(1), 900 + PageOutbox::kMessageOverhead);
  EXPECT_EQ(box.outstanding(2), 900 + PageOutbox::kMessageOverhead);
  (void)box.page_progress(Json::parse("[[], [1, 1, 2, 1]]"));
  EXPECT_EQ(box.outstanding(1), 0u);
  EXPECT_EQ(box.outstanding(2), 0u);
}

TEST(PageFlow, LatestOnlyMessagesReplaceTheOneStillWaitingAndNeverPileUp) {
  PageOutbox box(PageOutbox::Budget{1000, 1000});
  for (int i = 0; i < 1000; ++i) (void)box.push_channel(4, Json{{"done", i}}, latest_only());
  auto e = entries_of(*take(box, 1 << 20));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0][2]["done"], 999);
  // The page has not consumed it yet and the budget is spent: the next ones are held, one at a time,
  // and go in once the page catches up.
  ASSERT_EQ(box.push_channel(4, std::string(800, 'x'), wait_for(0ms)), PageOutbox::Push::Queued);
  ASSERT_TRUE(take(box, 1 << 20));
  for (int i = 0; i < 1000; ++i) (void)box.push_channel(4, Json{{"done", 1000 + i}}, latest_only());
  EXPECT_EQ(box.queued(), 0u);
  // An ordinary message waits behind the held one.
  EXPECT_EQ(box.push_channel(4, Json("final"), wait_for(10ms)), PageOutbox::Push::Full);
  EXPECT_FALSE(take(box, 1 << 20));
  EXPECT_TRUE(box.consumed(4, 2));  // it goes in now, and a flush must be got going
  e = entries_of(*take(box, 1 << 20));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0][2]["done"], 1999);
  // A queued ordinary message is never replaced.
  box.consumed(4, 1);
  (void)box.push_channel(4, Json("data"));
  (void)box.push_channel(4, Json{{"done", 1}}, latest_only());
  e = entries_of(*take(box, 1 << 20));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0][2], "data");
}

TEST(PageFlow, EventsPastTheirBudgetDropTheOldestNotYetDelivered) {
  PageOutbox box(PageOutbox::Budget{1 << 20, 2000});
  for (int i = 0; i < 10000; ++i) (void)box.push_event("progress", Json(i));
  (void)box.push_channel(1, Json("kept"));
  EXPECT_GT(box.dropped_events(), 9900u);
  std::vector<int> seen;
  bool channel_seen = false;
  while (auto batch = take(box, 1 << 20)) {
    for (auto& e : entries_of(*batch)) {
      if (e[0] == 2) seen.push_back(e[2].get<int>());
      else channel_seen = true;
    }
  }
  EXPECT_TRUE(channel_seen) << "channel messages are never dropped for events";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 9999);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Events in a script the page has not finished running still count; once it has, room is back.
  const size_t dropped = box.dropped_events();
  (void)box.push_event("progress", Json(1));
  EXPECT_GT(box.dropped_events(), dropped - 1);
  box.batch_done();
  (void)take(box, 1 << 20);
  box.batch_done();
  const size_t before = box.dropped_events();
  for (int i = 0; i < 5; ++i) (void)box.push_event("small", Json(i));
  EXPECT_EQ(box.dropped_events(), before);
}

// Two batches in the page at once: each one's events count until that batch is run, not longer.
TEST(PageFlow, EachBatchRunFreesOnlyItsOwnEvents) {
  const std::string payload(900, 'e');
  PageOutbox box(PageOutbox::Budget{1 << 20, 2500});
  (void)box.push_event("big", Json(payload));
  ASSERT_TRUE(take(box, 1 << 20));
  (void)box.push_event("big", Json(payload));
  ASSERT_TRUE(take(box, 1 << 20));
  box.batch_done();  // the first batch is run; the second is still in the page
  (void)box.push_event("big", Json(payload));
  EXPECT_EQ(box.dropped_events(), 0u);
  // The second batch's event still counts: one more does not fit, and the one still queued makes way.
  (void)box.push_event("big", Json(payload));
  EXPECT_EQ(box.dropped_events(), 1u);
  box.batch_done();
  (void)box.push_event("big", Json(payload));
  EXPECT_EQ(box.dropped_events(), 1u);
}

// The real page script, run by node, as the web view runs it: what it consumes at once is reported in
// the batch's value, what a handler finishes later (a terminal's promise) by a call of its own, and a
// channel the page let go ends the host's sends on it.
TEST(PageScript, ReportsWhatItConsumedAndWhatItLetGo) {
  testing::PacedPage page(PageOutbox::Budget{4096, 1 << 20});
  page.set_rate(64 * 1024);
  const uint32_t terminal = page.new_channel(/*paced=*/true);
  const uint32_t plain = page.new_channel(/*paced=*/false);
  std::string sent;
  for (int i = 0; i < 40; ++i) {
    const std::string piece(1000, static_cast<char>('a' + i % 26));
    // Past the budget, a send waits until the page has reported enough consumed.
    ASSERT_EQ(page.send_channel(terminal, piece, SendOptions{10s}), SendResult::Sent) << i;
    ASSERT_EQ(page.send_channel(plain, Json{{"n", i}}, SendOptions{10s}), SendResult::Sent) << i;
    sent += piece;
  }
  EXPECT_LE(page.most_outstanding(terminal), 4096u + 1000u + PageOutbox::kMessageOverhead);
  ASSERT_TRUE(page.wait_until([&] { return page.outstanding(terminal) == 0 && page.outstanding(plain) == 0; }));
  EXPECT_EQ(page.bytes_on(terminal), sent);
  ASSERT_EQ(page.sent_on(plain).size(), 40u);
  EXPECT_EQ(std::get<Json>(page.sent_on(plain).back().message), (Json{{"n", 39}}));

  // The page lets the channel go (here because the test releases it): the next send finds it gone.
  page.release_channel(plain);
  (void)page.send_channel(plain, Json("dropped by the page"), SendOptions{10s});
  ASSERT_TRUE(page.wait_until([&] { return page.send_channel(plain, Json(1), SendOptions{0ms}) == SendResult::Closed; }));
}

// A reply carried with the batches: it is never held back or dropped like a channel message or an
// event, and a page that lets go of a channel numbered like it loses nothing.
TEST(PageOutbox, AReplyGoesWithTheBatchesWhateverTheBudgets) {
  PageOutbox box(PageOutbox::Budget{100, 100});
  for (int i = 0; i < 50; ++i) (void)box.push_event("e", Json(std::string(50, 'x')));
  const std::string reply = "\"" + std::string(300000, 'r') + "\"";
  EXPECT_EQ(box.push_reply(7, false, reply), PageOutbox::Push::Queued);
  box.release_channel(0);
  (void)box.push_channel(1, Json("after"), PageOutbox::Admit{PageOutbox::Admit::Always, {}});
  std::vector<Json> seen;
  std::string bytes;
  while (auto batch = take(box, 1 << 20)) {
    for (auto& e : Json::parse(batch->entries)) seen.push_back(e);
    bytes += batch->bytes;
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], (Json{3, 7, 0, std::string(300000, 'r')}));
  EXPECT_EQ(seen.back(), (Json{0, 1, "after"}));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(box.outstanding(0), 0u);
  box.close();
  EXPECT_EQ(box.push_reply(8, true, "1"), PageOutbox::Push::Closed);
}

// The real page script, run by node: a call whose response says its reply went with the batches
// takes it from there, whether the batch comes before the response or after, among other entries.
TEST(PageScript, TakesALargeReplyFromTheBatchesInEitherOrder) {
  testing::ScratchDir dir;
  std::ofstream(dir.path() + "/bridge.js") << page_bridge_script("k");
  std::ofstream(dir.path() + "/drive.js") << R"JS(
const fs = require('fs');
const vm = require('vm');
globalThis.window = globalThis;
globalThis.document = { addEventListener() {} };
globalThis.addEventListener = () => {};
globalThis.__ORVEM_REPORT__ = () => {};
const calls = [];
globalThis.fetch = (url, init) => new Promise((resolve) => calls.push({ url, init, resolve }));
vm.runInThisContext(fs.readFileSync(process.argv[2], 'utf8'));
const { invoke, Channel } = window.__ORVEM__;
const deliver = window.__ORVEM_DELIVER__;
const tick = () => new Promise((r) => setTimeout(r, 0));
const inBatch = { ok: true, headers: { get: (n) => (n === 'Orvem-Reply-In-Batch' ? '1' : null) }, text: async () => '' };
const enc = new TextEncoder();
const cat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
};
(async () => {
  const got = [];
  const ch = new Channel((v) => { got.push(new TextDecoder().decode(v)); });
  // The response first, then the batch, with a terminal's bytes on either side of the reply.
  const first = invoke('git_panel_snapshot', { cwd: '/r' }, { headers: { 'Orvem-Reply-Call': '999' } });
  await tick();
  const a = calls.shift();
  const idA = Number(a.init.headers['Orvem-Reply-Call']);
  a.resolve(inBatch);
  await tick();
  deliver(`[[1,${ch.id},3],[3,${idA},1,{"path":"é✓","n":1}],[1,${ch.id},2]]`, cat(enc.encode('abc'), enc.encode('de')));
  console.log(JSON.stringify(await first));
  // The batch first, with an error, then the response.
  const second = invoke('git_status', {});
  await tick();
  const b = calls.shift();
  const idB = Number(b.init.headers['Orvem-Reply-Call']);
  deliver(`[[3,${idB},0,"git status failed: x"]]`, new Uint8Array(0));
  b.resolve({ ...inBatch, ok: true });
  console.log(await second.then(() => 'resolved', (e) => 'rejected ' + e));
  // A reply in the response's body, as before.
  const third = invoke('fs_stat', {});
  await tick();
  calls.shift().resolve({ ok: true, headers: { get: () => null }, text: async () => '[1,2]' });
  console.log(JSON.stringify(await third), got.join('|'), idA !== 999, idA !== idB);
})();
)JS";
  const auto node = run_node(dir.path() + "/drive.js " + dir.path() + "/bridge.js");
  ASSERT_TRUE(node);
  EXPECT_EQ(node->status, 0) << node->out;
  EXPECT_EQ(node->out, "{\"path\":\"é✓\",\"n\":1}\nrejected git status failed: x\n[1,2] abc|de true true\n");
}

TEST(PageScript, IsValidJavaScriptCarryingTheKeyOnce) {
  const std::string key = "ab\"c\\d0123456789xyzw";
  const std::string script = page_bridge_script(key);
  const std::string literal = ipc::to_json_text(Json(key));
  ASSERT_NE(script.find(literal), std::string::npos);
  EXPECT_EQ(script.find(literal), script.rfind(literal));
  testing::ScratchDir dir;
  const std::string path = dir.path() + "/bridge.js";
  std::ofstream(path) << script;
  // Node checks the syntax without running anything.
  const auto node = run_node("--check " + path);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->status, 0) << node->out;
}

}  // namespace
}  // namespace orvem::host
