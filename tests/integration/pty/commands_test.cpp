// The nine terminal commands as the page calls them: arguments, errors and the session table.
#include <sys/resource.h>

#include "core/log.h"
#include "support/log_capture.h"
#include "modules/pty/shell_init.h"
#include "pty_fixture.h"

namespace orvem::pty::testing {
namespace {

// Every test in this file starts bash from this fixed path, so the machine running them must have
// bash installed there.
const char* const kBashPath = "/usr/bin/bash";

using orvem::testing::LogCapture;

TEST_F(PtyTest, WriteChecksTheHeaderFirstThenTheBody) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  const std::string id = std::to_string(t.id);
  const std::string missing = "pty_write: missing x-pty-id header";
  // Each case pairs the headers with the error they must produce. A blank, sign-only or
  // signed-negative id, and 4294967296 (one past the uint32 range), are all treated as a missing
  // header. 4294967295 and 0 parse as ids but name no session, since ids start at 1.
  const std::pair<std::map<std::string, std::string>, std::string> header_cases[] = {
      {{}, missing},
      {{{"x-pty-id", " " + id}}, missing},
      {{{"x-pty-id", "-" + id}}, missing},
      {{{"x-pty-id", "+"}}, missing},
      {{{"x-pty-id", ""}}, missing},
      {{{"x-pty-id", "4294967296"}}, missing},
      {{{"x-pty-id", "4294967295"}}, "no session"},
      {{{"x-pty-id", "0"}}, "no session"},
  };
  // The same raw body "x" goes with every case, so only the header decides the answer.
  for (const auto& [headers, want] : header_cases) {
    auto r = caller().call_raw("pty_write", "x", headers);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, want) << ::testing::PrintToString(headers);
  }
  // A JSON body with a valid header.
  host::Request req;
  // A JSON payload with a valid header gets past the id check and is then refused for not being a
  // raw body.
  req.name = "pty_write";
  req.payload = Json::object();
  req.headers = {{"x-pty-id", id}};
  auto json_body = caller().call_request(std::move(req), 10s);
  EXPECT_EQ(json_body.value, "pty_write: expected raw body");
  // "+7" and "007" name the session; an empty body writes nothing and succeeds.
  EXPECT_TRUE(caller().call_raw("pty_write", "", {{"x-pty-id", "+" + id}}).ok);
  // With id 1 this sends "001", showing that leading zeros are accepted.
  EXPECT_TRUE(caller().call_raw("pty_write", "echo via-plus\n", {{"x-pty-id", "00" + id}}).ok);
  EXPECT_TRUE(wait_for_output(t, "via-plus\r\n"));
}

TEST_F(PtyTest, UnknownIdsAnswerNoSessionAndCloseAnswersNull) {
  LogCapture logs;
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  // Closing first turns the real id into an unknown one, so the loop checks both a never-issued id
  // (0) and a retired one.
  ASSERT_TRUE(caller().call("pty_close", {{"id", t.id}}).ok);
  for (uint32_t id : {0u, t.id}) {
    SCOPED_TRACE(id);
    for (const char* cmd : {"pty_resize", "pty_has_foreground_job", "pty_has_foreground_process"}) {
      // All three commands get the same arguments; the size keys matter only to pty_resize.
      auto r = caller().call(cmd, {{"id", id}, {"cols", 10}, {"rows", 10}});
      EXPECT_FALSE(r.ok) << cmd;
      EXPECT_EQ(r.value, "no session") << cmd;
    }
    EXPECT_EQ(caller().call_raw("pty_write", "x", {{"x-pty-id", std::to_string(id)}}).value, "no session");
    // Closing an unknown id is not an error: the reply is ok with a null value.
    auto close = caller().call("pty_close", {{"id", id}});
    EXPECT_TRUE(close.ok && close.value.is_null());
  }
  // Only id 0's warnings are counted, and each must appear exactly once per command.
  EXPECT_EQ(logs.count("WARN orvem_lib::modules::pty pty_write: unknown id=0"), 1u);
  EXPECT_EQ(logs.count("WARN orvem_lib::modules::pty pty_resize: unknown id=0"), 1u);
  EXPECT_EQ(logs.count("WARN orvem_lib::modules::pty pty_has_foreground_job: unknown session id=0"), 1u);
  EXPECT_EQ(logs.count("WARN orvem_lib::modules::pty pty_has_foreground_process: unknown session id=0"), 1u);
}

TEST_F(PtyTest, CloseAllEndsEverySessionAndCountsThem) {
  LogCapture logs;
  // With an empty table the count is 0, and no line containing the command name is logged.
  EXPECT_EQ(caller().call("pty_close_all").value, 0);
  EXPECT_EQ(logs.count("pty_close_all"), 0u);
  std::vector<Term> terms;
  for (int i = 0; i < 3; ++i) terms.push_back(open({{"shell", kBashPath}}));
  for (const auto& t : terms) ASSERT_TRUE(wait_for_prompts(t, 2));
  EXPECT_EQ(caller().call("pty_close_all").value, 3);
  // The reap count in the log matches the returned count of 3.
  EXPECT_EQ(logs.count("INFO orvem_lib::modules::pty pty_close_all: reaped 3 orphaned session(s)"), 1u);
  for (const auto& t : terms) EXPECT_TRUE(wait_for_exit(t));
  EXPECT_EQ(caller().call("pty_close_all").value, 0);
}

TEST_F(PtyTest, IdsCountUpAndAFailedStartSpendsOne) {
  // A missing argument rejects the call before an id is taken.
  auto bad = caller().call("pty_open", {{"rows", 24}});
  EXPECT_EQ(bad.value, "invalid args `cols` for command `pty_open`: command pty_open missing required key cols");
  Term a = open({{"shell", kBashPath}});
  EXPECT_EQ(a.id, 1u);
  ASSERT_TRUE(wait_for_prompts(a, 2));

  // No descriptor left for the pseudo-terminal: the start fails with the system's text.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  // A soft limit of 3 allows only descriptors 0 to 2, so opening the pseudo-terminal fails with
  // EMFILE (errno 24).
  tight.rlim_cur = 3;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto failed = caller().call("pty_open",
                              {{"cols", 80}, {"rows", 24}, {"onData", "__CHANNEL__:90"}, {"onExit", "__CHANNEL__:91"}});
  // The limit is restored before any expectation is checked, so a failure cannot leave later code
  // short of descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "Too many open files (os error 24)");

  Term c = open({{"shell", kBashPath}});
  // Id 2 was spent by the failed start, so the next session gets 3, not 2.
  EXPECT_EQ(c.id, 3u);
  ASSERT_TRUE(wait_for_prompts(c, 2));
}

TEST_F(PtyTest, OpenWithAnUnusableCwdStartsAtHome) {
  LogCapture logs;
  Term t = open({{"shell", kBashPath}, {"cwd", home() + "/missing"}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  // The second OSC payload reports the starting directory. It must be HOME, because the requested
  // directory does not exist.
  EXPECT_EQ(marks(t)[1], "7;file://" + host_name() + home());
  EXPECT_EQ(logs.count("WARN orvem_lib::modules::workspace pty cwd " + home() + "/missing unusable in Local"), 1u);

  home_dir().mkdir("work");
  // The padded path still reaches the directory, so surrounding spaces are trimmed.
  Term w = open({{"shell", kBashPath}, {"cwd", "  " + home() + "/work  "}});
  ASSERT_TRUE(wait_for_prompts(w, 2));
  EXPECT_EQ(marks(w)[1], "7;file://" + host_name() + home() + "/work");
}

TEST_F(PtyTest, ResizeReachesTheTerminal) {
  Term t = open({{"shell", kBashPath}, {"cols", 100}, {"rows", 40}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(run(t, "stty size"));
  // stty prints rows before columns, so 40 rows and 100 cols appear as "40 100".
  EXPECT_TRUE(wait_for_output(t, "40 100\r\n"));
  ASSERT_TRUE(caller().call("pty_resize", {{"id", t.id}, {"cols", 132}, {"rows", 50}}).ok);
  ASSERT_TRUE(run(t, "stty size"));
  EXPECT_TRUE(wait_for_output(t, "50 132\r\n"));
}

TEST_F(PtyTest, ForegroundJobAndProcess) {
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  // Each call queries the host again, so wait_until sees fresh answers.
  const auto job = [&] { return caller().call("pty_has_foreground_job", {{"id", t.id}}).value; };
  const auto process = [&] { return caller().call("pty_has_foreground_process", {{"id", t.id}}).value; };
  // The prompt's own hooks may still be finishing when its mark arrives: wait for the idle state.
  EXPECT_TRUE(page().wait_until([&] { return job() == false && process() == false; }));

  ASSERT_TRUE(write(t, "sleep 300\n").ok);
  EXPECT_TRUE(page().wait_until([&] { return job() == true; }));
  EXPECT_EQ(process(), true);
  // The prompt count is taken before the interrupt, so the wait below needs a prompt that comes
  // after it.
  const size_t prompts = count_marks(t, "133;A");
  // Ctrl-C, again while the job lives: a SIGINT that lands between bash's fork and the exec of
  // `sleep` is lost in bash's own handler, as it would be for a person typing that fast.
  const auto interrupted = [&] {
    // Up to 20 presses, each followed by up to one second of waiting for the job to end.
    for (int i = 0; i < 20; ++i) {
      if (!write(t, "\x03").ok) return false;
      if (page().wait_until([&] { return job() == false; }, std::chrono::seconds(1))) return true;
    }
    return false;
  };
  EXPECT_TRUE(interrupted());
  // The next command starts only once the shell is back at its prompt.
  ASSERT_TRUE(wait_for_prompts(t, prompts + 1));

  ASSERT_TRUE(run(t, "sleep 300 &"));
  // A background job leaves no foreground job, but the test expects a foreground process to show
  // up while the sleep runs.
  EXPECT_EQ(job(), false);
  EXPECT_TRUE(page().wait_until([&] { return process() == true; }));
  // Killing the job keeps the sleep from outliving the session.
  ASSERT_TRUE(run(t, "kill %1"));
}

TEST_F(PtyTest, ShellNameAndList) {
  const ShellHost host = ShellHost::from_system();
  // The expected name comes from the same detection code run on this system, and is empty when no
  // base name is found.
  EXPECT_EQ(caller().call("pty_shell_name").value, base_name(detect_default_shell(host).path).value_or(""));
  const Json list = caller().call("pty_list_shells").value;
  ASSERT_TRUE(list.is_array());
  const auto listed = list_enumerated_shells(host);
  ASSERT_EQ(list.size(), listed.size());
  bool has_zsh = false;
  for (size_t i = 0; i < list.size(); ++i) {
    // Comparing dumps checks each entry's keys, values and types, in the library's own order.
    EXPECT_EQ(list[i].dump(),
              Json({{"name", listed[i].name}, {"path", listed[i].path}, {"integrated", listed[i].integrated}}).dump());
    has_zsh = has_zsh || list[i]["name"] == "zsh";
  }
  // This passes only on a machine where zsh is among the listed shells.
  EXPECT_TRUE(has_zsh);
}

}  // namespace
}  // namespace orvem::pty::testing
