// Chat turns through claude_chat_send and claude_chat_cancel.
#include <signal.h>
#include <sys/stat.h>

#include <future>

#include "claude_fixture.h"
#include "modules/claude/context_server.h"

namespace orvem::claude::testing {
namespace {

// The init record gives the session id and model that make up the "started" event.
Json init(const std::string& sid) { return {{"type", "system"}, {"subtype", "init"}, {"session_id", sid}, {"model", "m1"}}; }
// A partial-message text delta, which comes out as a "delta" event.
Json delta(const std::string& text) {
  return {{"type", "stream_event"},
          {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}};
}

class ChatTest : public ClaudeTest {
 protected:
  // Keys in extra are written over the defaults, so a case can also replace id, prompt or onEvent.
  Json send_args(const std::string& id, const std::string& prompt, uint32_t channel, Json extra = Json::object()) {
    Json a = {{"id", id}, {"prompt", prompt}, {"onEvent", ch(channel)}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }
};

TEST_F(ChatTest, AWholeTurnArrivesAsEventsInOrderAndRepliesNull) {
  scenario({{"lines",
             {init("s-1"), delta("Hel"), delta("lo"), delta("!"),
              {{"type", "assistant"},
               {"message",
                {{"content",
                  {{{"type", "text"}, {"text", "Hello!"}},
                   {{"type", "tool_use"}, {"id", "t1"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}}}}}}},
              {{"type", "user"},
               {"message",
                {{"content",
                  {{{"type", "tool_result"},
                    {"tool_use_id", "t1"},
                    {"content", {{{"type", "text"}, {"text", "a"}}, {{"type", "image"}}, "b"}}}}}}}},
              {{"type", "result"},
               {"usage", {{"input_tokens", 10}, {"output_tokens", 5}, {"cache_read_input_tokens", 2}}},
               {"total_cost_usd", 0}}}}});
  // With no time limit given, the call is expected to have finished (r.done) when it returns.
  auto r = call("claude_chat_send", send_args("c1", "hi", 1));
  ASSERT_TRUE(r.done);
  EXPECT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(r.value.is_null());
  std::vector<std::string> got;
  for (auto& e : events(1)) got.push_back(e.dump());
  // The tool result's content joins its text parts with a line feed and skips the image, so "a"
  // and "b" become "a\nb". Token counts missing from usage become 0, and numTurns is 1.
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"kind":"started","session_id":"s-1","model":"m1"})",
                     R"({"kind":"delta","text":"Hel"})",
                     R"({"kind":"delta","text":"lo"})",
                     R"({"kind":"delta","text":"!"})",
                     R"({"kind":"toolUse","id":"t1","name":"Bash","input":{"command":"ls"}})",
                     R"({"kind":"toolResult","tool_use_id":"t1","output":"a\nb","is_error":false})",
                     R"({"kind":"done","session_id":"s-1","usage":{"inputTokens":10,"outputTokens":5,)"
                     R"("cacheReadInputTokens":2,"cacheCreationInputTokens":0,"numTurns":1,"totalCostUsd":0.0}})",
                 }));
  // A finished turn is removed from state().chats.
  EXPECT_TRUE(state().chats.empty());
}

TEST_F(ChatTest, OptionsComeFirstAndThePromptAfterTheirEnd) {
  const std::string cwd = home() + "/project";
  ::mkdir(cwd.c_str(), 0700);
  struct Case {
    Json extra;
    std::vector<std::string> middle;  // between the fixed options and "--"
    std::string cwd;
  };
  // The prompt looks like options; it must arrive after "--" so that the tool cannot read it as
  // flags.
  const std::string prompt = "--model evil -x";
  // Only an empty resume is still passed on, as "--resume" with an empty value; an empty model,
  // system text or cwd is left out, and null is treated as missing. When present, the options come
  // in this order: resume, system prompt, model.
  const std::vector<Case> cases = {
      {Json::object(), {}, ""},
      {{{"resume", ""}, {"model", ""}, {"appendSystem", ""}, {"cwd", ""}}, {"--resume", ""}, ""},
      {{{"resume", "s-9"}, {"model", "opus"}, {"appendSystem", "be brief"}, {"cwd", cwd}},
       {"--resume", "s-9", "--append-system-prompt", "be brief", "--model", "opus"},
       cwd},
      {{{"resume", nullptr}, {"model", nullptr}}, {}, ""},
  };
  // The test's own working directory, which a turn with no cwd is expected to inherit.
  char own[4096];
  ASSERT_TRUE(::getcwd(own, sizeof own));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    auto r = call("claude_chat_send", send_args("c", prompt, 1, c.extra));
    ASSERT_TRUE(r.ok) << r.value.dump();
    std::vector<std::string> want = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages"};
    want.insert(want.end(), c.middle.begin(), c.middle.end());
    want.push_back("--");
    want.push_back(prompt);
    EXPECT_EQ(last_args(), want);
    EXPECT_EQ(calls().back()["cwd"], c.cwd.empty() ? std::string(own) : c.cwd);
  }
}

TEST_F(ChatTest, FailedRunsSendOneErrorAndRejectWithTheSameText) {
  struct Case {
    Json scenario;
    std::string message;
  };
  // Standard error is trimmed. Blank or non-UTF-8 error output gives a fixed message, and an
  // "Invalid API key" error becomes the sign-in message.
  const std::vector<Case> cases = {
      {{{"stderr", "  model overloaded \n"}, {"exit", 1}}, "model overloaded"},
      {{{"stderr", "\n\n"}, {"exit", 2}}, "Claude Code exited unexpectedly."},
      {{{"stderrB64", "/w=="}, {"exit", 1}}, "Claude Code exited unexpectedly."},
      {{{"stderr", "Error: Invalid API key"}, {"exit", 1}},
       "CLAUDE_AUTH_REQUIRED: Not signed in to Claude Code. Run `claude auth login` in a terminal, then try again."},
      // A megabyte of error output cannot stall the tool.
      {{{"stderrRepeat", {{"text", std::string(1023, 'e') + "\n"}, {"times", 1024}}}, {"exit", 1}},
       ""},
  };
  uint32_t channel = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario.dump().substr(0, 80));
    scenario(c.scenario);
    auto r = call("claude_chat_send", send_args("c", "hi", channel));
    ASSERT_TRUE(r.done);
    EXPECT_FALSE(r.ok);
    auto ev = events(channel);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["kind"], "error");
    EXPECT_EQ(ev[0]["message"], r.value);
    if (c.scenario.contains("stderrRepeat")) {
      // 1024 lines of 1023 'e' plus a line feed make 1,048,576 bytes; the reply is one byte
      // shorter, so only the final line feed is trimmed away and everything else is kept.
      EXPECT_EQ(r.value.get<std::string>().size(), 1024u * 1024u - 1u);
    } else {
      EXPECT_EQ(r.value, c.message);
    }
    ++channel;
  }
}

TEST_F(ChatTest, MissingToolAndOverlongPromptFailBeforeAnythingRuns) {
  uninstall();
  auto r = call("claude_chat_send", send_args("c", "hi", 1));
  EXPECT_EQ(r.value, "Claude Code is not installed on this computer.");
  // Even this early failure sends exactly one error event with the reply's text.
  EXPECT_EQ(events(1), (std::vector<Json>{{{"kind", "error"}, {"message", r.value}}}));
  install();
  // Linux takes no single argument of 128 KiB or more.
  r = call("claude_chat_send", send_args("c", std::string(128 * 1024, 'x'), 2));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("too long"), std::string::npos) << r.value;
  // The overlong prompt still sends its single error event, and the tool is never launched.
  EXPECT_EQ(events(2).size(), 1u);
  EXPECT_TRUE(calls().empty());
  // 131,071 bytes plus the terminating NUL just fit the limit, so this prompt runs.
  EXPECT_TRUE(call("claude_chat_send", send_args("c", std::string(128 * 1024 - 1, 'x'), 3)).ok);
}

TEST_F(ChatTest, LinesThatAreNotUtf8AreSkippedAndTheTurnGoesOn) {
  // "{" 0xff "}\n" then a result record.
  scenario({{"stdoutB64", "e/99Cg=="}, {"lines", {init("s")}}, {"stdout", "{\"type\":\"result\"}\n"}});
  auto r = call("claude_chat_send", send_args("c", "hi", 1));
  ASSERT_TRUE(r.ok);
  auto ev = events(1);
  ASSERT_EQ(ev.size(), 2u);
  // The unreadable line sends nothing. The turn ends with "started" and then "done", and usage is
  // null because the result record has none.
  EXPECT_EQ(ev[1].dump(), R"({"kind":"done","session_id":"s","usage":null})");
}

TEST_F(ChatTest, SeveralMegabytesOfDeltasArriveWhole) {
  const std::string line = delta(std::string(1000, 'z')).dump() + "\n";
  scenario({{"stdoutRepeat", {{"text", line}, {"times", 4000}}}});
  auto r = call("claude_chat_send", send_args("c", "hi", 1), 120s);
  ASSERT_TRUE(r.ok) << r.value.dump();
  auto ev = events(1);
  // Each of the 4000 lines, about 4 MB in all, yields its own delta event, and none is cut short.
  ASSERT_EQ(ev.size(), 4000u);
  EXPECT_EQ(ev.back()["text"].get<std::string>().size(), 1000u);
}

TEST_F(ChatTest, CancelKillsTheTurnWithItsChildrenAndLeavesOtherChatsAlone) {
  const std::string pid_file = home() + "/pid";
  ::unlink(pid_file.c_str());
  const std::string child_file = home() + "/child";
  ::unlink(child_file.c_str());
  // The fake tool records its own pid and that of a child it starts, then sleeps until it is
  // killed.
  scenario({{"lines", {init("s")}}, {"sleep", true}, {"pidFile", pid_file}, {"childPidFile", child_file}});
  auto turn = std::async(std::launch::async, [&] { return call("claude_chat_send", send_args("a", "hi", 1), 60s); });
  // Waiting for the "started" event and the pid file ensures that the turn is running before any
  // cancel.
  ASSERT_TRUE(eventually([&] { return events(1).size() == 1; }, 20s));
  ASSERT_TRUE(eventually([&] { return !read_text(pid_file).empty(); }));
  const pid_t pid = std::stoi(read_text(pid_file));
  const pid_t child = std::stoi(read_text(child_file));

  // An unknown id and another chat's id change nothing.
  EXPECT_TRUE(call("claude_chat_cancel", {{"id", "b"}}).value.is_null());
  // kill with signal 0 only checks that the process still exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  {
    std::lock_guard lock(state().chats_mu);
    EXPECT_EQ(state().chats.count("a"), 1u);
  }

  auto c = call("claude_chat_cancel", {{"id", "a"}});
  EXPECT_TRUE(c.ok && c.value.is_null());
  auto r = turn.get();
  ASSERT_TRUE(r.done);
  EXPECT_FALSE(r.ok);
  // The killed tool wrote no error output, so the fixed message is expected.
  EXPECT_EQ(r.value, "Claude Code exited unexpectedly.");
  auto ev = events(1);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1]["message"], r.value);
  EXPECT_TRUE(state().chats.empty());
  // What the agent started ends with it.
  EXPECT_TRUE(eventually([&] { return !process_alive(child); })) << child;
  // Cleanup in case the child outlived the check above.
  if (process_alive(child)) ::kill(child, SIGKILL);
}

TEST_F(ChatTest, AnOlderTurnEndingDoesNotUnregisterANewerOneWithTheSameId) {
  const std::string pid_file = home() + "/pid";
  // The first turn's tool prints nothing and exits, which the turn still treats as success.
  scenario({{"stdout", ""}});
  // The first turn ends at once; a second under the same id sleeps: the first's removal must not
  // take the second's entry, so cancel still reaches it.
  ASSERT_TRUE(call("claude_chat_send", send_args("same", "one", 1)).ok);
  scenario({{"sleep", true}, {"pidFile", pid_file}});
  ::unlink(pid_file.c_str());
  auto second = std::async(std::launch::async, [&] { return call("claude_chat_send", send_args("same", "two", 2), 60s); });
  ASSERT_TRUE(eventually([&] { return !read_text(pid_file).empty(); }, 20s));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state().chats_mu);
    return state().chats.count("same") == 1;
  }));
  // The cancel must find the second turn's entry and end its sleeping tool.
  EXPECT_TRUE(call("claude_chat_cancel", {{"id", "same"}}).ok);
  EXPECT_EQ(second.get().value, "Claude Code exited unexpectedly.");
}

TEST_F(ChatTest, ADescendantHoldingTheOutputDoesNotHoldTheReply) {
  // The tool starts a background sleeper that inherits its standard output and exits at once.
  const std::string script = home() + "/bin-grandchild";
  ::mkdir(script.c_str(), 0700);
  const std::string tool = script + "/claude";
  const std::string pid_file = home() + "/sleeper";
  // The script puts a 5-minute sleep in the background, which keeps standard output open, writes
  // its pid, prints a result record and exits.
  std::ofstream(tool) << "#!/bin/sh\nsleep 300 &\necho $! > '" << pid_file
                      << "'\necho '{\"type\":\"result\"}'\nexit 0\n";
  ::chmod(tool.c_str(), 0755);
  uninstall();
  // The script replaces the installed tool through a symlink at the same path.
  ASSERT_EQ(::symlink(tool.c_str(), (home() + "/bin/claude").c_str()), 0);
  const auto start = std::chrono::steady_clock::now();
  auto r = call("claude_chat_send", send_args("c", "hi", 1), 60s);
  EXPECT_TRUE(r.ok);
  // The reply must come when the tool exits, well before the sleeper closes the output.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(events(1).size(), 1u);
  const pid_t sleeper = std::stoi(read_text(pid_file));
  EXPECT_EQ(::kill(sleeper, 0), 0) << "the descendant was meant to outlive the turn";
  ::kill(sleeper, SIGKILL);
}

TEST_F(ChatTest, ASnapshotWritesThePrivateContextFilesAndOffersTheTool) {
  auto r = call("claude_chat_send", send_args("c", "hi", 1, {{"terminalSnapshot", "$ make\nerror: x\n"}}));
  ASSERT_TRUE(r.ok);
  const std::string dir = home() + "/.local/share/dev.orvem.desktop/mcp";
  const std::string config = dir + "/terminal-mcp.json";
  auto args = last_args();
  const std::vector<std::string> tail = {"--mcp-config", config, "--allowedTools",
                                         "mcp__orvem-terminal__read_terminal", "--", "hi"};
  ASSERT_GE(args.size(), tail.size());
  // The last six arguments must be the context config, the single allowed tool, "--" and the
  // prompt.
  EXPECT_EQ(std::vector<std::string>(args.end() - 6, args.end()), tail);
  EXPECT_EQ(read_text(dir + "/terminal-snapshot.txt"), "$ make\nerror: x\n");
  EXPECT_EQ(read_text(config), R"({"mcpServers":{"orvem-terminal":{"args":[")" + dir +
                                   R"(/orvem-terminal-mcp.mjs"],"command":"node","env":{"ORVEM_TERMINAL_SNAPSHOT":")" +
                                   dir + R"(/terminal-snapshot.txt"}}}})");
  EXPECT_EQ(read_text(dir + "/orvem-terminal-mcp.mjs"), std::string(terminal_server_script()));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The folder is expected at 0700 and each file at 0600.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (auto f : {"terminal-snapshot.txt", "terminal-mcp.json", "orvem-terminal-mcp.mjs"}) {
    ASSERT_EQ(::stat((dir + "/" + f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }

  // A wider folder from elsewhere is made private again; an empty snapshot is still written.
  ::chmod(dir.c_str(), 0755);
  ::chmod((dir + "/terminal-snapshot.txt").c_str(), 0644);
  // The widened modes set above must be tightened again by this run.
  ASSERT_TRUE(call("claude_chat_send", send_args("c", "hi", 2, {{"terminalSnapshot", ""}})).ok);
  EXPECT_EQ(read_text(dir + "/terminal-snapshot.txt"), "");
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir + "/terminal-snapshot.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without a snapshot nothing is offered; where nothing can be written the turn runs without it.
  ASSERT_TRUE(call("claude_chat_send", send_args("c", "hi", 3)).ok);
  // Seven arguments: the five fixed options, "--" and the prompt.
  EXPECT_EQ(last_args().size(), 7u);
  ::chmod(dir.c_str(), 0500);
  ::unlink(config.c_str());
  // Checked only when the folder really refuses writes, which is not the case for a user that
  // ignores permissions.
  if (::access(dir.c_str(), W_OK) != 0) {
    ASSERT_TRUE(call("claude_chat_send", send_args("c", "hi", 4, {{"terminalSnapshot", "x"}})).ok);
    EXPECT_EQ(last_args().size(), 7u);
    // A failed context write sends no event to the chat.
    EXPECT_EQ(events(4).size(), 0u);
  }
  ::chmod(dir.c_str(), 0700);
}

}  // namespace
}  // namespace orvem::claude::testing
