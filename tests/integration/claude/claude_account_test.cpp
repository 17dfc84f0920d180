// Detection, sign-in with a pasted code, and sign-out.
#include <future>

#include "claude_fixture.h"

namespace orvem::claude::testing {
namespace {

const std::string kAuth =
    "CLAUDE_AUTH_REQUIRED: Not signed in to Claude Code. Run `claude auth login` in a terminal, then try again.";

// In each case the fake tool prints its status output. loggedIn is expected to be true only when
// the output is JSON, its loggedIn is the boolean true and the tool exits 0, and email passes
// through only when it is a string: "yes" and 5 both come back as false and null.
TEST_F(ClaudeTest, DetectReportsThePathAndTheSignInState) {
  struct Case {
    Json scenario;
    bool logged_in;
    Json email;
  };
  const std::vector<Case> cases = {
      {{{"stdout", R"({"loggedIn":true,"email":"a@b.c"})"}}, true, "a@b.c"},
      {{{"stdout", R"({"loggedIn":true,"email":null})"}}, true, nullptr},
      {{{"stdout", R"({"loggedIn":"yes","email":5})"}}, false, nullptr},
      {{{"stdout", "Logged in as a@b.c"}}, false, nullptr},
      {{{"stdout", R"({"loggedIn":true})"}, {"exit", 1}}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario.dump());
    scenario(c.scenario);
    auto r = call("claude_code_detect");
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, (Json{{"path", home() + "/bin/claude"}, {"loggedIn", c.logged_in}, {"email", c.email}}));
    // Every detection asks the tool for `auth status --json`, whatever it then answers.
    EXPECT_EQ(last_args(), (std::vector<std::string>{"auth", "status", "--json"}));
  }
  uninstall();
  auto r = call("claude_code_detect");
  // A missing tool is not a failure: detection succeeds and replies null.
  EXPECT_TRUE(r.ok && r.value.is_null());
}

TEST_F(ClaudeTest, SignInSendsTheAddressTakesTheCodeAndEnds) {
  // The address comes on standard error, after a prefix and with a trailing period. The url event
  // at the check below holds only the address, without the period.
  scenario({{"stdout", "Opening your browser...\n"},
            {"url", "Visit: https://claude.example/oauth?code=1&state=x."},
            {"urlOn", "stderr"}});
  // With no sign-in running, a submitted code is refused with a message telling the user to start
  // again.
  EXPECT_EQ(call("claude_login_submit_code", {{"code", "abc"}}).value,
            "No sign-in is waiting for a code. Start signing in again.");
  // The sign-in blocks until a code arrives, so it runs on its own thread with a 60 s limit while
  // this thread submits the code.
  auto login = std::async(std::launch::async, [&] { return call("claude_login", {{"onEvent", ch(1)}}, 60s); });
  ASSERT_TRUE(eventually([&] { return !events(1).empty(); }, 20s));
  EXPECT_EQ(events(1)[0].dump(), R"({"kind":"url","url":"https://claude.example/oauth?code=1&state=x"})");
  // A code that is all blanks is refused, and the sign-in goes on waiting.
  EXPECT_EQ(call("claude_login_submit_code", {{"code", " \t\n"}}).value, "Paste the code from your browser first.");
  // Blanks around the code are trimmed, while '#' and the other characters inside it are kept.
  auto r = call("claude_login_submit_code", {{"code", "  the-code#42 \n"}});
  EXPECT_TRUE(r.ok) << r.value.dump();
  auto done = login.get();
  EXPECT_TRUE(done.ok && done.value.is_null()) << done.value.dump();
  auto ev = events(1);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].dump(), R"({"kind":"done"})");
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0]["args"], (Json{"auth", "login", "--claudeai"}));
  EXPECT_EQ(c[1]["code"], "the-code#42");  // one line: no blanks, exactly one line feed
  // Once the sign-in has ended, its code slot is gone again.
  EXPECT_EQ(call("claude_login_submit_code", {{"code", "late"}}).value,
            "No sign-in is waiting for a code. Start signing in again.");
}

TEST_F(ClaudeTest, AFailedSignInReportsItsErrorOutput) {
  struct Case {
    Json scenario;
    std::string message;
  };
  // The tool's standard error is trimmed and used as the message; when it is only blanks, a fixed
  // message takes its place.
  const std::vector<Case> cases = {
      {{{"codes", 0}, {"stderr", " Invalid code \n"}, {"exit", 1}}, "Invalid code"},
      {{{"codes", 0}, {"stderr", "\n"}, {"exit", 1}}, "Sign-in didn't complete. Try again."},
  };
  // Each case uses a fresh channel, so that one case's events never mix with another's.
  uint32_t channel = 1;
  for (const auto& c : cases) {
    scenario(c.scenario);
    auto r = call("claude_login", {{"onEvent", ch(channel)}});
    EXPECT_EQ(r.value, c.message);
    // The single error event carries the same text as the call's reply.
    EXPECT_EQ(events(channel), (std::vector<Json>{{{"kind", "error"}, {"message", c.message}}}));
    ++channel;
  }
  uninstall();
  auto r = call("claude_login", {{"onEvent", ch(channel)}});
  // Without a tool, sign-in fails at once with the not-installed message.
  EXPECT_EQ(r.value, "Claude Code is not installed on this computer.");
}

TEST_F(ClaudeTest, ASecondSignInClosesTheFirstsInputAndTheFirstsEndLeavesTheSecondsInPlace) {
  // Two sign-ins, each waiting for two codes. Starting the second closes the first one's input: that
  // tool sees the end of its input and gives up, so the first call answers; its end must not take the
  // second one's input away.
  scenario({{"codes", 2}});
  auto first = std::async(std::launch::async, [&] { return call("claude_login", {{"onEvent", ch(1)}}, 60s); });
  // Waits until the first tool has been launched and its input has been registered in
  // state().login_stdin, under login_mu.
  ASSERT_TRUE(eventually([&] { return calls().size() == 1; }, 20s));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state().login_mu);
    return state().login_stdin != nullptr;
  }));
  // A reference is kept so that the first input can still be inspected after the second sign-in
  // has replaced it.
  std::shared_ptr<LoginInput> first_input;
  {
    std::lock_guard lock(state().login_mu);
    first_input = state().login_stdin;
  }
  auto second = std::async(std::launch::async, [&] { return call("claude_login", {{"onEvent", ch(2)}}, 60s); });
  ASSERT_TRUE(eventually([&] { return calls().size() == 2; }, 20s));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state().login_mu);
    // The second launch is complete once login_stdin points to a different input.
    return state().login_stdin != first_input;
  }));
  // The first call can end only because its input was closed, which lets the first tool see the
  // end of its input.
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready) << "the first sign-in waits on an input nobody holds";
  const auto r = first.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Sign-in didn't complete. Try again.");
  EXPECT_EQ(events(1), (std::vector<Json>{{{"kind", "error"}, {"message", "Sign-in didn't complete. Try again."}}}));
  // The first input's fd tests false once it has been closed.
  EXPECT_FALSE(first_input->fd) << "the first input is closed";
  first_input.reset();

  // Both codes must reach the second sign-in, which waits for two. calls() then holds the two
  // launches followed by the two codes, in order.
  EXPECT_TRUE(call("claude_login_submit_code", {{"code", "a"}}).ok);
  EXPECT_TRUE(call("claude_login_submit_code", {{"code", "b"}}).ok);
  const auto done = second.get();
  EXPECT_TRUE(done.ok) << done.value.dump();
  EXPECT_EQ(events(2), (std::vector<Json>{{{"kind", "done"}}}));
  auto c = calls();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[2]["code"], "a");
  EXPECT_EQ(c[3]["code"], "b");
}

TEST_F(ClaudeTest, SignOutReportsTheToolsOwnWords) {
  struct Case {
    Json scenario;
    Json reply;
    bool ok;
  };
  // A clean exit replies null. Blank error output gives a fixed message, and other error output is
  // trimmed of its line feed.
  const std::vector<Case> cases = {
      {{{"stdout", "bye"}}, nullptr, true},
      {{{"stderr", "  \n"}, {"exit", 1}}, "Sign-out didn't complete.", false},
      // No sign-in detection here: the words stand as the tool wrote them.
      {{{"stderr", "login store locked\n"}, {"exit", 1}}, "login store locked", false},
  };
  for (const auto& c : cases) {
    scenario(c.scenario);
    auto r = call("claude_logout");
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value, c.reply);
    EXPECT_EQ(last_args(), (std::vector<std::string>{"auth", "logout"}));
  }
  uninstall();
  // A missing tool makes sign-out fail with the not-installed message.
  EXPECT_EQ(call("claude_logout").value, "Claude Code is not installed on this computer.");
}

}  // namespace
}  // namespace orvem::claude::testing
