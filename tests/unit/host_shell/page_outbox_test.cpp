// Messages into a page: order across batches and threads, batch sizes, bytes and text encoding, and
// what happens once the page is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "host/ipc_wire.h"
#include "host/page_outbox.h"
#include "host/page_script.h"
#include "scratch_dir.h"

namespace orvem::host {
namespace {

// The entries of one script: the array inside "window.__ORVEM_DELIVER__([...]);".
Json entries_of(const std::string& script) {
  const size_t open = script.find("([");
  const size_t close = script.rfind("]);");
  EXPECT_NE(open, std::string::npos);
  return Json::parse(script.substr(open + 1, close - open));
}

std::string base64_decode(const std::string& s) {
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
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

TEST(PageOutbox, OnlyTheFirstPushOfAnIdleOutboxAsksForAFlush) {
  PageOutbox box;
  EXPECT_EQ(box.push_channel(1, Json(1)), PageOutbox::Push::NeedsFlush);
  EXPECT_EQ(box.push_channel(1, Json(2)), PageOutbox::Push::Queued);
  ASSERT_TRUE(box.take_script(1 << 20));
  // The flusher keeps going until it finds the outbox empty; until then nobody else is asked.
  EXPECT_EQ(box.push_event("e", nullptr), PageOutbox::Push::Queued);
  ASSERT_TRUE(box.take_script(1 << 20));
  EXPECT_FALSE(box.take_script(1 << 20));
  EXPECT_EQ(box.push_event("e", nullptr), PageOutbox::Push::NeedsFlush);
}

TEST(PageOutbox, BatchesKeepOrderAndRespectTheSizeLimit) {
  PageOutbox box;
  for (int i = 0; i < 1000; ++i) (void)box.push_channel(3, Json{{"n", i}});
  int next = 0;
  size_t batches = 0;
  while (auto script = box.take_script(2000)) {
    ++batches;
    EXPECT_LE(script->size(), 2100u);
    for (auto& e : entries_of(*script)) {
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
  auto first = box.take_script(100);
  ASSERT_TRUE(first);
  EXPECT_EQ(entries_of(*first).size(), 1u);
  EXPECT_EQ(entries_of(*box.take_script(100)).size(), 1u);
}

TEST(PageOutbox, RawBytesArriveExactly) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  PageOutbox box;
  for (size_t len : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) (void)box.push_channel(9, all.substr(0, len));
  Json e = entries_of(*box.take_script(1 << 20));
  ASSERT_EQ(e.size(), 7u);
  size_t i = 0;
  for (size_t len : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    EXPECT_EQ(e[i][0], 1);
    EXPECT_EQ(base64_decode(e[i][2].get<std::string>()), all.substr(0, len)) << len;
    ++i;
  }
  EXPECT_EQ(base64_encode("Man"), "TWFu");
  EXPECT_EQ(base64_encode("Ma"), "TWE=");
  EXPECT_EQ(base64_encode("M"), "TQ==");
}

TEST(PageOutbox, TextThatIsNotUtf8IsRepairedNotDropped) {
  PageOutbox box;
  (void)box.push_event("fs:changed", Json(std::string("a\xc3")));
  (void)box.push_channel(2, Json{{std::string("k\xff"), "v"}});
  const std::string script = *box.take_script(1 << 20);
  Json e = entries_of(script);  // parses: the script is valid UTF-8 JSON
  EXPECT_EQ(e[0][0], 2);
  EXPECT_EQ(e[0][1], "fs:changed");
  EXPECT_EQ(e[0][2], "a\xEF\xBF\xBD");
}

TEST(PageOutbox, AClosedOutboxRefusesAndForgets) {
  PageOutbox box;
  (void)box.push_channel(1, Json(1));
  box.close();
  EXPECT_EQ(box.push_channel(1, Json(2)), PageOutbox::Push::Closed);
  EXPECT_FALSE(box.take_script(1 << 20));
  EXPECT_EQ(box.queued(), 0u);
}

TEST(PageOutbox, AReleasedChannelRefusesWhileOthersGoOn) {
  PageOutbox box;
  (void)box.push_channel(1, Json(1));
  box.release_channel(1);
  EXPECT_EQ(box.push_channel(1, Json(2)), PageOutbox::Push::Closed);
  EXPECT_NE(box.push_channel(2, Json(3)), PageOutbox::Push::Closed);
  EXPECT_NE(box.push_event("e", nullptr), PageOutbox::Push::Closed);
  // What was queued before the release still goes: the page drops it itself.
  EXPECT_EQ(entries_of(*box.take_script(1 << 20)).size(), 3u);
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
    while (auto script = box.take_script(64 << 10)) {
      for (auto& e : entries_of(*script)) {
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
  const std::string cmd = "node --check " + path + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
}

}  // namespace
}  // namespace orvem::host
