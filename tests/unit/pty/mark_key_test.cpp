// The session key in integration marks: generating it, recognising it, and what a mark without it
// still does to agent detection.
#include "modules/pty/mark_key.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "modules/pty/agent_signal.h"

namespace orvem::pty {
namespace {

// A fixed 32-character hex session key used in the payloads below.
const std::string K = "0123456789abcdef0123456789abcdef";

// 50 keys, each 32 lowercase hex characters (128 bits), and the set shows that all of them differ.
TEST(MarkKey, KeysAre128RandomBitsInHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto k = generate_mark_key();
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->size(), 32u);
    EXPECT_EQ(k->find_first_not_of("0123456789abcdef"), std::string::npos) << *k;
    seen.insert(*k);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// The key counts only as ;k= directly after the 133 kind letter or the 7 code, matching in full
// and followed by ; or the end. It is then removed with its separator. Any other placement, a
// wrong key, or a longer or shorter key gives nullopt.
TEST(MarkKey, StripTable) {
  struct Case {
    const char* name;
    std::string payload;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"prompt start", "133;A;k=" + K, "133;A"},
      {"prompt end", "133;B;k=" + K, "133;B"},
      {"command with text", "133;C;k=" + K + ";ls -la; touch x", "133;C;ls -la; touch x"},
      {"bare command", "133;C;k=" + K, "133;C"},
      {"done", "133;D;k=" + K + ";148;stopped", "133;D;148;stopped"},
      {"directory", "7;k=" + K + ";file://h/etc", "7;file://h/etc"},
      {"no key", "133;C;ls", std::nullopt},
      {"no key, directory", "7;file://h/etc", std::nullopt},
      {"wrong key", "133;D;k=" + std::string(32, '0') + ";0", std::nullopt},
      {"key cut short", "133;A;k=" + K.substr(0, 31), std::nullopt},
      {"key with more", "133;A;k=" + K + "0", std::nullopt},
      {"empty key", "133;A;k=", std::nullopt},
      {"key later in the text", "133;C;echo k=" + K, std::nullopt},
      {"key as the command", "133;C;;k=" + K, std::nullopt},
      {"other sequence", "777;k=" + K, std::nullopt},
      {"kind without separator", "133;Ak=" + K, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_mark_key(c.payload, K), c.want) << c.name;
  EXPECT_EQ(strip_mark_key("133;A;k=", ""), std::nullopt) << "no session key trusts nothing";
}

// Keys of different length, or differing in the first or last character, are unequal.
TEST(MarkKey, Equality) {
  EXPECT_TRUE(mark_keys_equal(K, K));
  EXPECT_FALSE(mark_keys_equal(K, K.substr(1)));
  EXPECT_FALSE(mark_keys_equal(K, "f" + K.substr(1)));
  EXPECT_FALSE(mark_keys_equal(K, K.substr(0, 31) + "0"));
}

// With K as the session key, 133 marks without a key or with a wrong key are ignored, so a command
// line that a program prints can neither start nor end an agent. Only the keyed C starts claude,
// and only the keyed D emits Exited, which carries no agent.
TEST(MarkKey, AgentDetectionTakesOnlyKeyedCommandMarks) {
  std::vector<AgentSignal> got;
  AgentSignalParser p(3, [&](const AgentSignal& s) { got.push_back(s); }, K);
  p.handle_osc("133;C;claude");  // printed by a program
  p.handle_osc("133;C;k=" + std::string(32, 'a') + ";claude");
  EXPECT_TRUE(got.empty());
  p.handle_osc("133;C;k=" + K + ";claude --resume");
  p.handle_osc("133;D;0");  // a forged end does not end it
  p.handle_osc("133;D;k=" + K + ";0");
  const std::vector<AgentSignal> want{{3, AgentSignalKind::Started, "claude"}, {3, AgentSignalKind::Exited, {}}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orvem::pty
