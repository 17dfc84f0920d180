// The OSC scanner and the agent-signal state machine, as pure code fed byte chunks.
#include "modules/pty/agent_signal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/pty/osc_scanner.h"

namespace orvem::pty {
namespace {

// E is a lone escape byte and ST is ESC followed by a backslash, the string terminator that, like
// BEL (0x07), closes an OSC in these tests.
const std::string E = "\x1b";
const std::string ST = "\x1b\\";

// One fresh scanner sees all chunks in order, so anything it holds between calls carries across
// chunk boundaries; each reported payload is copied into a std::string as it arrives.
std::vector<std::string> payloads_of(const std::vector<std::string>& chunks) {
  OscScanner s;
  std::vector<std::string> got;
  for (const auto& c : chunks) s.scan(c, [&](std::string_view p) { got.emplace_back(p); });
  return got;
}

// Cutting the input anywhere must not change the result: it is fed whole, then in two pieces at
// every cut, then one byte per chunk. For a 5-byte input the loop tries cuts 1 to 4; cuts 0 and 5
// would only repeat the whole case with an empty chunk.
void expect_payloads_split_invariant(const std::string& input, const std::vector<std::string>& want) {
  EXPECT_EQ(payloads_of({input}), want) << "whole";
  for (size_t cut = 1; cut < input.size(); ++cut) {
    EXPECT_EQ(payloads_of({input.substr(0, cut), input.substr(cut)}), want) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (char c : input) bytes.emplace_back(1, c);
  EXPECT_EQ(payloads_of(bytes), want) << "byte by byte";
}

TEST(OscScanner, FindsPayloadsEndedByBelOrSt) {
  struct Case {
    std::string name, input;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"none", "plain text\r\n", {}},
      {"BEL", "a" + E + "]133;A\x07" + "b", {"133;A"}},
      {"ST", E + "]7;file://h/p" + ST, {"7;file://h/p"}},
      {"two", E + "]1\x07" + E + "]2" + ST, {"1", "2"}},
      {"empty payload", E + "]\x07", {""}},
      {"ESC before ] is skipped", E + E + "]x\x07", {"x"}},
      {"ESC ESC inside the terminator", E + "]x" + E + E + "\\", {"x"}},
      {"ESC then other drops", E + "]x" + E + "y" + E + "]z\x07", {"z"}},
      {"CSI is not OSC", E + "[31m" + E + "]ok\x07", {"ok"}},
      {"unterminated", E + "]never ends", {}},
  };
  // SCOPED_TRACE labels every failure from the helper, including each cut, with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_payloads_split_invariant(c.input, c.want);
  }
}

// A payload of exactly kMaxPayload bytes is still reported. One byte more drops the whole sequence
// even though its BEL arrives, and the text after it gives nothing.
TEST(OscScanner, PayloadLimitIs2048Bytes) {
  const std::string exact(OscScanner::kMaxPayload, 'p');
  EXPECT_EQ(payloads_of({E + "]" + exact + "\x07"}), std::vector<std::string>{exact});
  EXPECT_EQ(payloads_of({E + "]" + exact + "p\x07" + "tail"}), std::vector<std::string>{});
  // After a dropped one the scanner is back in ground state and finds the next.
  EXPECT_EQ(payloads_of({E + "]" + exact + "pp", E + "]9;x\x07"}), std::vector<std::string>{"9;x"});
}

// The lambda captures this, so a Recorder must stay where it was built; a copy's parser would
// still append to the original's got.
struct Recorder {
  std::vector<AgentSignal> got;
  AgentSignalParser parser{7, [this](const AgentSignal& s) { got.push_back(s); }};
};

// Builds the signal expected from a Recorder, whose parser id is 7; the agent stays empty unless
// given.
AgentSignal S(AgentSignalKind k, std::optional<std::string> agent = std::nullopt) { return {7, k, agent}; }
using K = AgentSignalKind;

// A fresh parser is fed one payload per case and its signals are compared. OSC 9 alerts only while
// an agent is active. The field after 9 must be exactly 4 to count as a progress report that is
// ignored, which is why 9;40 still alerts.
TEST(AgentSignalParser, PayloadTable) {
  struct Case {
    std::string name;
    bool start_active;  // an agent is running before the payload
    std::string payload;
    std::vector<AgentSignal> want;
  };
  const Case cases[] = {
      // OSC 9
      {"9 idle", false, "9;hello", {}},
      {"9 active", true, "9;hello", {S(K::Attention)}},
      {"9 bare active", true, "9", {S(K::Attention)}},
      {"9;4 progress", true, "9;4;1;50", {}},
      {"9;4 alone", true, "9;4", {}},
      {"9;40 is no progress", true, "9;40", {S(K::Attention)}},
      // OSC 777 with the product prefix
      {"777 codex working idle", false, "777;notify;Orvem;codex;working", {S(K::Started, "codex")}},
      {"777 gemini attention idle",
       false,
       "777;notify;Orvem;gemini;attention",
       {S(K::Started, "gemini"), S(K::Attention)}},
      {"777 no name finished idle", false, "777;notify;Orvem;finished", {S(K::Started, "claude"), S(K::Finished)}},
      {"777 finished active", true, "777;notify;Orvem;claude;finished", {S(K::Finished)}},
      {"777 unknown agent", false, "777;notify;Orvem;aider;working", {}},
      {"777 look-alike agent", false, "777;notify;Orvem;Claude;working", {}},
      {"777 unknown status", false, "777;notify;Orvem;claude;sleeping", {}},
      {"777 prefix alone", true, "777;notify;Orvem;", {}},
      // OSC 777 from anybody else
      {"777 other idle", false, "777;notify;Other;title;body", {}},
      {"777 other active", true, "777;notify;Other;title;body", {S(K::Attention)}},
      {"777 short active", true, "777;notify", {S(K::Attention)}},
      {"777 bare active", true, "777", {S(K::Attention)}},
      // OSC 133 C with agents and look-alikes
      {"C claude path", false, "133;C;/usr/local/bin/claude --resume", {S(K::Started, "claude")}},
      {"C gemini-cli", false, "133;C;npx tools/gemini-cli", {S(K::Started, "gemini")}},
      {"C codex", false, "133;C;codex exec hi", {S(K::Started, "codex")}},
      {"C backslash path", false, "133;C;C:\\tools\\codex", {S(K::Started, "codex")}},
      {"C option first", false, "133;C;-x claude", {S(K::Started, "claude")}},
      {"C unicode space", false, "133;C;env\u3000claude", {S(K::Started, "claude")}},
      {"C claudette", false, "133;C;claudette", {}},
      {"C codex.js", false, "133;C;codex.js", {}},
      {"C option only", false, "133;C;--claude", {}},
      {"C no command line", false, "133;C", {}},
      {"C without semicolon", false, "133;Cclaude", {}},
      {"C invalid UTF-8", false, "133;C;claude \xff", {}},
      {"C while active", true, "133;C;codex", {}},
      // OSC 133 D and others
      {"D active", true, "133;D;0", {S(K::Exited)}},
      {"D bare active", true, "133;D", {S(K::Exited)}},
      {"D idle", false, "133;D;1", {}},
      {"133 A", true, "133;A", {}},
      {"133 empty", true, "133", {}},
      {"other code", true, "7;file://h/claude", {}},
      {"empty", true, "", {}},
  };
  // Each case gets its own Recorder, so no state leaks between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    // To start active, claude is started with a setup payload, and got is cleared so that only the
    // case payload's signals are compared.
    if (c.start_active) {
      r.parser.handle_osc("777;notify;Orvem;claude;working");
      r.got.clear();
    }
    r.parser.handle_osc(c.payload);
    EXPECT_EQ(r.got, c.want);
  }
}

// finished leaves attention pending, so the next working emits Working and clears it, and a second
// working emits nothing. Every attention emits. Once the first 133;D has ended the agent, a
// further D and OSC 9 are ignored.
TEST(AgentSignalParser, StateMachineOverASession) {
  Recorder r;
  r.parser.handle_osc("777;notify;Orvem;finished");
  r.parser.handle_osc("777;notify;Orvem;working");  // attention pending: cleared
  r.parser.handle_osc("777;notify;Orvem;working");  // nothing pending
  r.parser.handle_osc("777;notify;Orvem;attention");
  r.parser.handle_osc("777;notify;Orvem;attention");  // emits again
  r.parser.handle_osc("133;C;codex");                 // a second agent: no signal
  r.parser.handle_osc("133;D;0");
  r.parser.handle_osc("133;D;0");  // nothing active any more
  r.parser.handle_osc("9;hi");
  EXPECT_EQ(r.got, (std::vector<AgentSignal>{S(K::Started, "claude"), S(K::Finished), S(K::Working), S(K::Attention),
                                             S(K::Attention), S(K::Exited)}));
}

// With nothing running, output_ended emits nothing. With an agent active it emits Exited exactly
// once and clears the pending attention, as attention() confirms.
TEST(AgentSignalParser, EndOfOutputReportsAnActiveAgentOnce) {
  Recorder r;
  r.parser.output_ended();
  EXPECT_TRUE(r.got.empty());
  r.parser.handle_osc("133;C;claude");
  r.parser.handle_osc("777;notify;Orvem;attention");
  r.parser.output_ended();
  r.parser.output_ended();
  EXPECT_EQ(r.got, (std::vector<AgentSignal>{S(K::Started, "claude"), S(K::Attention), S(K::Exited)}));
  EXPECT_FALSE(r.parser.attention());
}

// The stream mixes text, an ST-ended command mark, a BEL-ended attention, a 9;4 progress report
// that must give nothing, and an end mark. The cut runs from 0 to size inclusive, so an empty
// first or second chunk is covered too.
TEST(AgentSignalParser, ScanChunkSplitAtEveryByte) {
  const std::string stream = "$ " + E + "]133;C;claude --resume" + ST + "working...\r\n" + E +
                             "]777;notify;Orvem;attention\x07" + E + "]9;4;1;10" + ST + E + "]133;D;0" + ST;
  const std::vector<AgentSignal> want{S(K::Started, "claude"), S(K::Attention), S(K::Exited)};
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Recorder r;
    r.parser.scan_chunk(stream.substr(0, cut));
    r.parser.scan_chunk(stream.substr(cut));
    EXPECT_EQ(r.got, want) << "cut at " << cut;
  }
  Recorder bytewise;
  // One byte per chunk: every mark's bytes are spread across calls.
  for (char c : stream) bytewise.parser.scan_chunk(std::string(1, c));
  EXPECT_EQ(bytewise.got, want);
}

// pa's payload is split across two calls with a whole payload to pb in between. Each parser keeps
// its own partial state and tags its signals with its own id.
TEST(AgentSignalParser, TwoParsersDoNotInterfere) {
  std::vector<AgentSignal> a, b;
  AgentSignalParser pa(1, [&](const AgentSignal& s) { a.push_back(s); });
  AgentSignalParser pb(2, [&](const AgentSignal& s) { b.push_back(s); });
  pa.scan_chunk(E + "]133;C;cla");
  pb.scan_chunk(E + "]133;C;gemini" + ST);
  pa.scan_chunk("ude" + ST);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0], (AgentSignal{1, K::Started, "claude"}));
  EXPECT_EQ(b[0], (AgentSignal{2, K::Started, "gemini"}));
}

// dump() is compared as exact text, so key order matters: id, kind, then agent. kind is lowercase,
// and a missing agent is written as null.
TEST(AgentSignal, JsonKeysInOrder) {
  EXPECT_EQ(agent_signal_json({3, K::Started, "codex"}).dump(), R"({"id":3,"kind":"started","agent":"codex"})");
  EXPECT_EQ(agent_signal_json({4, K::Exited, std::nullopt}).dump(), R"({"id":4,"kind":"exited","agent":null})");
}

}  // namespace
}  // namespace orvem::pty
