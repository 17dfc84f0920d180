// The pure pieces: the chat stream's records, sign-in addresses and refusals, shell words, the lists.
#include <gtest/gtest.h>

#include "modules/claude/chat.h"
#include "modules/claude/login.h"
#include "modules/claude/mcp.h"
#include "modules/claude/plugins.h"
#include "modules/claude/runner.h"

namespace orvem::claude {
namespace {

// Feeds lines one at a time to a fresh ChatStreamParser and returns each emitted event as compact
// JSON. Once accept events are taken, the callback refuses the rest by returning false. Reading
// stops only when handle_line itself returns false. If read is given, it receives the number of
// lines handed to the parser, counting the one on which reading stopped.
std::vector<std::string> play(const std::vector<std::string>& lines, size_t accept = SIZE_MAX,
                              size_t* read = nullptr) {
  ChatStreamParser p;
  std::vector<std::string> out;
  size_t n = 0;
  for (const auto& l : lines) {
    ++n;
    const bool go_on = p.handle_line(l, [&](const Json& e) {
      if (out.size() >= accept) return false;
      out.push_back(e.dump());
      return true;
    });
    // handle_line decides whether a refused event ends reading: a refused tool-use event does not,
    // but a refused text delta does.
    if (!go_on) break;
  }
  if (read) *read = n;
  return out;
}

TEST(ChatStream, ResultRecords) {
  const std::string init = R"({"type":"system","subtype":"init","session_id":"s0"})";
  struct Case {
    std::vector<std::string> lines;
    std::string last;
  };
  // Usage fields that are not non-negative integers become 0, a num_turns below 1 becomes 1, and a
  // non-numeric cost becomes null. For example, input_tokens 1.5 and -2 both give 0, while cost 2
  // is written as 2.0. A result without a session id takes "s0" from the earlier init record. A
  // text api_error_status gives a done record, not an error.
  const std::vector<Case> cases = {
      {{R"({"type":"result","is_error":true})"}, R"({"kind":"error","message":"Claude Code failed."})"},
      {{R"({"type":"result","is_error":true,"result":""})"}, R"({"kind":"error","message":""})"},
      {{R"({"type":"result","is_error":true,"result":"Invalid API key · Please run /login"})"},
       R"({"kind":"error","message":"CLAUDE_AUTH_REQUIRED: Not signed in to Claude Code. Run `claude auth login` in a terminal, then try again."})"},
      // A text status is a message whatever is_error says; it still is not an error record.
      {{R"({"type":"result","api_error_status":"overloaded","session_id":"s"})"},
       R"({"kind":"done","session_id":"s","usage":null})"},
      {{R"({"type":"result","is_error":true,"api_error_status":429,"result":"rate"})"},
       R"({"kind":"error","message":"rate"})"},
      {{init, R"({"type":"result"})"}, R"({"kind":"done","session_id":"s0","usage":null})"},
      {{R"({"type":"result","usage":7,"num_turns":-1,"total_cost_usd":"1"})"},
       R"({"kind":"done","session_id":null,"usage":{"inputTokens":0,"outputTokens":0,"cacheReadInputTokens":0,)"
       R"("cacheCreationInputTokens":0,"numTurns":1,"totalCostUsd":null}})"},
      {{R"({"type":"result","usage":{"input_tokens":1.5,"output_tokens":-2,"cache_creation_input_tokens":9},)"
        R"("num_turns":3,"total_cost_usd":2})"},
       R"({"kind":"done","session_id":null,"usage":{"inputTokens":0,"outputTokens":0,"cacheReadInputTokens":0,)"
       R"("cacheCreationInputTokens":9,"numTurns":3,"totalCostUsd":2.0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.back());
    // Only the last event is compared, because earlier lines such as init emit events of their
    // own.
    auto ev = play(c.lines);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back(), c.last);
  }
}

TEST(ChatStream, BlocksAndSkippedLines) {
  auto ev = play({
      "", "   ", "not json", "[1]", R"({"type":5})", R"({"type":"other"})",
      R"({"type":"system","subtype":"other","session_id":"x"})",
      R"({"type":"system","subtype":"init","session_id":7})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","text":"x"}}})",
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"a","input":1},)"
      R"({"type":"tool_use","id":"b","name":"Read"},{"type":"text","text":"hidden"}]}})",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"b","content":{"k":1},"is_error":true},)"
      R"({"type":"tool_result","tool_use_id":"c","content":null},{"type":"tool_result","content":"x"},)"
      R"({"type":"tool_result","tool_use_id":"d","content":[{"type":"image"}]}]}})",
      "\t" R"({"type":"system","subtype":"init","session_id":"s","model":3})" " ",
      // Damage a value cannot hold, or could only hold by recursing once per level: the line is passed over.
      R"({"type":"result","total_cost_usd":1e400})",
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"deep","name":"x","input":)" +
          std::string(200000, '[') + std::string(200000, ']') + "}]}}",
  });
  // Five events come out. Blank, non-JSON, non-object and unknown-type lines are skipped. An init
  // line with a non-string session id is skipped, but a padded init line is read, and its
  // non-string model becomes null. A tool_use without a name, text blocks, input_json deltas and a
  // tool_result without tool_use_id emit nothing. Object content is dumped to text, while null
  // content and a lone image give "".
  EXPECT_EQ(ev, (std::vector<std::string>{
                    R"({"kind":"toolUse","id":"b","name":"Read","input":null})",
                    R"({"kind":"toolResult","tool_use_id":"b","output":"{\"k\":1}","is_error":true})",
                    R"({"kind":"toolResult","tool_use_id":"c","output":"","is_error":false})",
                    R"({"kind":"toolResult","tool_use_id":"d","output":"","is_error":false})",
                    R"({"kind":"started","session_id":"s","model":null})",
                }));
}

TEST(ChatStream, AFailedDeltaStopsTheReaderOtherFailuresDoNot) {
  const std::string d = R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"t"}}})";
  const std::string uses =
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"a","name":"x"},{"type":"tool_use","id":"b","name":"y"}]}})";
  size_t read = 0;
  // With accept at 0, both tool-use events on the first line are refused but reading goes on.
  // Reading stops at the first delta, so the third line is never handed over.
  EXPECT_EQ(play({uses, d, d}, 0, &read).size(), 0u);
  EXPECT_EQ(read, 2u);  // the tool-use record's failure did not stop reading; the delta's did
}

TEST(ChatArguments, OptionsFirstThenThePrompt) {
  ChatOptions o;
  o.prompt = "-rf";
  o.resume = "";
  o.append_system = "";
  o.model = "";
  o.mcp_config = "/c.json";
  // --resume is passed even with an empty value, while an empty system text and an empty model add
  // no arguments. The prompt follows "--", so "-rf" is not read as an option.
  EXPECT_EQ(chat_arguments(o),
            (std::vector<std::string>{"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                                      "--resume", "", "--mcp-config", "/c.json", "--allowedTools",
                                      "mcp__orvem-terminal__read_terminal", "--", "-rf"}));
}

TEST(SignIn, AddressesInOutputLines) {
  // The first https address on a line is taken. Trailing "." or ")" is cut, and a non-breaking
  // space or a non-ASCII letter ends the address. A bare scheme, punctuation alone, or a plain
  // http address gives nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Open https://claude.ai/oauth?x=1. Then paste", "https://claude.ai/oauth?x=1"},
      {"see (https://a.example/p), or https://b.example", "https://a.example/p"},
      {"https://a.example/dir/", "https://a.example/dir/"},
      {"trailing https://", std::nullopt},
      {"https://.,)", std::nullopt},
      {"no address here", std::nullopt},
      {"wrapped: https://claude.ai/oauth/authorize?code=true&client", "https://claude.ai/oauth/authorize?code=true&client"},
      {"https://a.example/x\u00a0rest", "https://a.example/x"},
      {"https://a.example/caf\u00e9\u2026", "https://a.example/caf"},
      {"http://plain.example only", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(extract_https_url(line), want) << line;
}

TEST(SignIn, RefusalsAreRecognisedByTheirWords) {
  // Case is ignored, as the upper- and mixed-case phrases show. Network, quota and model failures
  // are not sign-in refusals.
  for (const char* t : {"Error: Invalid API Key", "NOT LOGGED IN", "Please log in", "401 Unauthorized",
                        "Authentication failed", "No credentials found", "run /login", "Not Authenticated"}) {
    EXPECT_TRUE(detect_claude_auth_error(t)) << t;
  }
  for (const char* t : {"", "network unreachable", "rate limited", "model not found"}) {
    EXPECT_FALSE(detect_claude_auth_error(t)) << t;
  }
}

TEST(ShellWords, SplitAsAShellReadsThem) {
  using W = std::vector<std::string>;
  // Inside double quotes, a backslash is dropped only before a quote, a dollar sign or another
  // backslash. Single quotes keep every character, and adjacent quoted and bare parts join into
  // one word. Empty quotes still make a word, and $, ~, globs and backticks stay literal.
  const std::vector<std::pair<std::string, W>> cases = {
      {"a  b\tc\n d", {"a", "b", "c", "d"}},
      {R"(node "a b" 'c d' e\ f)", {"node", "a b", "c d", "e f"}},
      {R"("x\"y\$z\\w\q" 'no\escape')", {R"(x"y$z\w\q)", R"(no\escape)"}},
      {R"(pre"mid"'post' "" '')", {"premidpost", "", ""}},
      {"$HOME ~ *.js `id`", {"$HOME", "~", "*.js", "`id`"}},
      {"   ", {}},
  };
  for (const auto& [line, want] : cases) {
    auto r = split_shell_words(line);
    ASSERT_TRUE(r) << line << ": " << r.error();
    EXPECT_EQ(*r, want) << line;
  }
  // An unclosed quote or a trailing backslash is an error rather than a word ended early.
  for (const char* bad : {"a 'b", "a \"b", "a\\"}) EXPECT_FALSE(split_shell_words(bad)) << bad;
}

TEST(PluginLists, StrictReading) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "Couldn't read the plugin list: "},
      {R"({"id":"a"})", "Couldn't read the plugin list: invalid type: map, expected a sequence"},
      {R"([{"id":"a","id":"b"}])", "Couldn't read the plugin list: duplicate field \"id\""},
      {R"([{"id":1}])", "Couldn't read the plugin list: invalid type: integer `1`, expected a string"},
      {R"([{"id":"a","enabled":"yes"}])", "Couldn't read the plugin list: invalid type: string \"yes\", expected a boolean"},
      {R"([5])", "Couldn't read the plugin list: invalid type: integer `5`, expected struct RawPlugin"},
      // The tool's output is read like any file: a number no double holds is an error, not an exception.
      {R"([{"id":"a","mcpServers":{"s":{"timeout":1e400}}}])", "Couldn't read the plugin list: number overflow"},
      {std::string(100000, '[') + std::string(100000, ']'), "Couldn't read the plugin list: JSON nested deeper"},
  };
  for (const auto& [text, prefix] : bad) {
    auto r = parse_plugin_list(text);
    ASSERT_FALSE(r) << text;
    // Messages start with a fixed prefix followed by the reader's own error text. rfind at
    // position 0 checks only that start.
    EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
  }
  auto m = parse_marketplace_list(R"([{"name":"m","url":5}])");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().rfind("Couldn't read the marketplace list: invalid type: integer `5`", 0), 0u) << m.error();
  // A marketplace entry without a name is refused.
  EXPECT_FALSE(parse_marketplace_list(R"([{"source":"x"}])"));
  m = parse_marketplace_list(R"([{"name":"m","source":"git","url":"u","rev":-1e999}])");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().rfind("Couldn't read the marketplace list: number overflow", 0), 0u) << m.error();
  // Unknown fields, including nested objects, are accepted. Strictness applies to types, duplicate
  // keys, number range and nesting depth.
  EXPECT_TRUE(parse_plugin_list(R"([{"id":"a","nested":{"k":1},"other":{"k":2}}])"));
}

}  // namespace
}  // namespace orvem::claude
