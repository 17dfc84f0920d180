// The six commands as the page calls them, against real processes.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <future>
#include <regex>

#include "app/startup.h"
#include "lsp_fixture.h"
#include "support/log_capture.h"

namespace orvem::lsp::testing {
namespace {

using orvem::testing::LogCapture;

// The log target of the lsp module; the expected log lines are built from it.
const std::string kTarget = "orvem_lib::modules::lsp";

TEST_F(LspTest, MessagesRoundTripThroughAnEchoingServerAndKillEndsIt) {
  LogCapture logs;
  Server s = spawn("cat", {});
  // A fresh fixture hands out ids from 1, which the log lines below rely on.
  ASSERT_EQ(s.id, 1u);
  // One message uses JSON escapes and the other raw multi-byte UTF-8; cat echoes both, and each
  // must come back byte for byte.
  const std::string msg = R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"s":"h\u00e9 \u20ac"}})";
  const std::string utf8 = "{\"s\":\"h\xc3\xa9 \xe2\x82\xac\"}";
  EXPECT_TRUE(send(s, msg).ok);
  EXPECT_TRUE(send(s, utf8).ok);
  ASSERT_TRUE(wait_messages(s, 2));
  EXPECT_EQ(messages(s), (std::vector<std::string>{msg, utf8}));

  // Concurrent senders: every frame arrives whole.
  std::vector<std::future<orvem::testing::Reply>> pending;
  // Eight concurrent sends of about 20 kB, each padded with its own letter; 2 earlier messages
  // plus 8 make the 10 awaited, and interleaved frames would fail to parse.
  for (int i = 0; i < 8; ++i) {
    pending.push_back(std::async(std::launch::async, [&, i] {
      return send(s, "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(20000, 'a' + i) + "\"}");
    }));
  }
  for (auto& p : pending) EXPECT_TRUE(p.get().ok);
  ASSERT_TRUE(wait_messages(s, 10));
  for (const auto& m : messages(s)) EXPECT_TRUE(Json::accept(m)) << m.substr(0, 60);

  auto r = kill(s);
  EXPECT_TRUE(r.ok && r.value.is_null());
  auto info = exit_info(s);
  ASSERT_TRUE(info);
  EXPECT_TRUE((*info)["code"].is_null());
  EXPECT_TRUE((*info)["reason"].is_null());
  // The spawn and kill lines must each appear once; the exit line is written later, so it is
  // waited for.
  EXPECT_EQ(logs.count("INFO " + kTarget + " lsp spawned id=1 cmd=cat root=" + project()), 1u);
  EXPECT_EQ(logs.count("INFO " + kTarget + " lsp killed id=1"), 1u);
  EXPECT_TRUE(eventually([&] { return logs.has("lsp id=1 exited code=none"); }));

  // The id is gone: sending fails, killing again answers null and logs nothing.
  EXPECT_EQ(send(s, "{}").value, "lsp_send: unknown id=1");
  // A second kill on the removed id answers null and adds no kill line.
  EXPECT_TRUE(kill(s).value.is_null());
  EXPECT_EQ(logs.count("lsp killed id=1"), 1u);
}

TEST_F(LspTest, ServerThatExitsAtOnceStillGetsItsIdAndOneExitRecord) {
  // Twelve lines and an unterminated tail go to stderr before exit 3; the expected tail keeps the
  // last eight pieces, line6 to line12 and tail.
  Server s = spawn_sh("for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo line$i >&2; done; printf 'tail' >&2; exit 3");
  ASSERT_NE(s.id, 0u);
  auto info = exit_info(s);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dump(),
            R"({"code":3,"stderrTail":"line6\nline7\nline8\nline9\nline10\nline11\nline12\ntail","reason":null})");
  EXPECT_TRUE(eventually([&] { return !state().get(s.id); }));
  // Nothing is left of it; later ids keep counting.
  EXPECT_TRUE(state().wait_threads_idle(10s));
  Server next = spawn_sh("exit 0");
  EXPECT_EQ(next.id, s.id + 1);
  EXPECT_EQ((*exit_info(next))["code"], 0);
}

TEST_F(LspTest, SpawnChecksItsArgumentsAndItsRoot) {
  Server s;
  // Starts from the default cat arguments and applies changes: a null onExit removes that key, any
  // other value replaces or adds its key.
  auto call = [&](Json changes) {
    Json a = spawn_args("cat", {}, s);
    for (auto& [k, v] : changes.items()) {
      if (v.is_null() && k == "onExit") a.erase(k);
      else a[k] = v;
    }
    return caller().call("lsp_spawn", a);
  };
  EXPECT_EQ(call({{"root", "/"}}).value, "cwd is outside the authorized workspace: /");
  EXPECT_EQ(call({{"root", "  \t"}}).value, "lsp: workspace root is required");
  EXPECT_EQ(call({{"root", home() / "nope"}}).value,
            "cwd not accessible: No such file or directory (os error 2)");
  home().write("project/file.txt", "");
  EXPECT_EQ(call({{"root", project() + "/file.txt"}}).value, "cwd is not a directory: " + project() + "/file.txt");
  EXPECT_EQ(call({{"workspace", {{"kind", "wsl"}, {"distro", "Debian"}}}}).value,
            "lsp: WSL workspaces are not supported yet");
  EXPECT_EQ(call({{"onExit", nullptr}}).value,
            "invalid args `onExit` for command `lsp_spawn`: command lsp_spawn missing required key onExit");
  EXPECT_EQ(call({{"maxRssMb", -1}}).value.get<std::string>().rfind("invalid args `maxRssMb` for command `lsp_spawn`", 0),
            0u);
  // Trust is asked after the root's own checks: a folder that is not trusted starts nothing.
  ASSERT_TRUE(trusted().withdraw(home().path()));
  EXPECT_EQ(call({{"root", home() / "nope"}}).value, "cwd not accessible: No such file or directory (os error 2)");
  const std::string marker = home() / "ran";
  // The sh command would create marker if it ran; the file check below shows it never did.
  EXPECT_EQ(call({{"command", "sh"}, {"args", {"-c", "touch '" + marker + "'"}}}).value,
            "lsp: folder not trusted: " + project() +
                ". Code intelligence stays off there until you trust it (a language server runs the project's own "
                "code and settings).");
  // A trusted folder below an untrusted repository is not enough: its top level counts.
  home().mkdir(".git");
  ASSERT_TRUE(trusted().grant(project()));
  EXPECT_EQ(call({{"command", "sh"}, {"args", {"-c", "touch '" + marker + "'"}}}).value.get<std::string>().rfind(
                "lsp: folder not trusted: " + home().path() + ". ", 0),
            0u);
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_TRUE(trusted().grant(home().path()));
  // None of these took an id; a program that is not found does.
  EXPECT_EQ(call({{"command", "orvem-no-such-server"}}).value, "lsp: binary not found: orvem-no-such-server");
  Server a = spawn_sh("exit 0");
  // The failed binary lookup took id 1, so this spawn gets 2.
  EXPECT_EQ(a.id, 2u);
  EXPECT_TRUE(exit_info(a));
}

TEST_F(LspTest, TheServerRunsInItsRootWithTheExtraEnvironment) {
  ::setenv("ORVEM_FROM_PROCESS", "proc", 1);
  const std::string script =
      R"SH(m="$ORVEM_EXTRA|$ORVEM_FROM_PROCESS|$(pwd)"; printf 'Content-Length: %d\r\n\r\n%s' ${#m} "$m"; exec cat)SH";
  Server s = spawn_sh(script, {{"env", {{"ORVEM_EXTRA", "extra value"}, {"ORVEM_FROM_PROCESS", "overridden"}}}});
  ASSERT_TRUE(wait_messages(s, 1));
  EXPECT_EQ(messages(s)[0], "extra value|overridden|" + project());
  // With env null no extras are added: ORVEM_EXTRA is empty and the inherited value shows.
  Server plain = spawn_sh(script, {{"env", nullptr}});
  ASSERT_TRUE(wait_messages(plain, 1));
  EXPECT_EQ(messages(plain)[0], "|proc|" + project());
}

TEST_F(LspTest, KillEndsTheServersWholeGroup) {
  // The background sleep shares the shell's process group; the kill must end both sleeps.
  Server s = spawn_sh("sleep 1000 & sleep 1000");
  const pid_t pid = pid_of(s);
  ASSERT_GT(pid, 1);
  ASSERT_TRUE(eventually([&] { return group_members(pid).size() >= 2; }));
  EXPECT_TRUE(kill(s).ok);
  auto info = exit_info(s);
  ASSERT_TRUE(info);
  EXPECT_TRUE((*info)["code"].is_null());
  EXPECT_TRUE(eventually([&] { return group_members(pid).empty(); })) << group_members(pid).size() << " left";
}

// Bytes waiting in the pipe that `pid` reads as its standard input.
int stdin_backlog(pid_t pid) {
  // Reads the process's fd 0 through /proc and asks FIONREAD for the queued bytes; -1 when the
  // descriptor cannot be opened, as when the process closed its stdin, and n stays -1 if the ioctl
  // fails.
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int n = -1;
  ::ioctl(fd, FIONREAD, &n);
  ::close(fd);
  return n;
}

TEST_F(LspTest, KillDoesNotWaitForAWriteToAServerThatStoppedReading) {
  Server s = spawn("sleep", {"1000"});
  const pid_t pid = pid_of(s);
  ASSERT_GT(pid, 1);
  // A 4 MiB write (4 << 20 bytes) blocks once the pipe fills, since sleep never reads.
  auto pending = std::async(std::launch::async, [&] { return send(s, std::string(4 << 20, 'x')); });
  // The write now waits: the pipe is full and nobody reads it.
  ASSERT_TRUE(eventually([&] { return stdin_backlog(pid) >= 65536; })) << stdin_backlog(pid);
  ASSERT_EQ(pending.wait_for(0s), std::future_status::timeout);
  // The kill gets 5 s and must answer while the write is still blocked; the blocked send then
  // fails with stdin closed.
  auto r = caller().call("lsp_kill", {{"id", s.id}}, 5s);
  EXPECT_TRUE(r.done && r.ok);
  auto sent = pending.get();
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.value, "lsp session stdin closed");
  EXPECT_TRUE((*exit_info(s))["code"].is_null());
}

TEST_F(LspTest, WritingToAServerThatClosedItsInputFailsWithoutKillingIt) {
  // exec 0<&- closes the shell's stdin before it becomes sleep, so fd 0 no longer opens and
  // stdin_backlog returns -1.
  Server s = spawn_sh("exec 0<&-; exec sleep 1000");
  ASSERT_TRUE(eventually([&] { return stdin_backlog(pid_of(s)) == -1; }));
  auto r = send(s, "{}");
  EXPECT_FALSE(r.ok);
  // The write fails with EPIPE, but the session stays in the state table until it is killed.
  EXPECT_EQ(r.value, "lsp write failed: Broken pipe (os error 32)");
  EXPECT_TRUE(state().get(s.id));
  EXPECT_TRUE(kill(s).ok);
}

TEST_F(LspTest, FramingErrorsKillTheServer) {
  LogCapture logs;
  struct Case {
    std::string output, error;
  };
  // Raw strings keep \r\n and the octal escape as backslash text, which printf turns into bytes: a
  // length one over the 64 MiB cap (67108864 = 64 × 1024 × 1024), no Content-Length, a non-numeric
  // length, and a 2-byte payload that is not valid UTF-8.
  const Case cases[] = {
      {R"(Content-Length: 67108865\r\n\r\n)", "lsp frame Content-Length 67108865 exceeds cap 67108864"},
      {R"(Content-Type: x\r\n\r\n{})", "lsp frame missing Content-Length header"},
      {R"(Content-Length: 5x\r\n\r\n)", "lsp frame invalid Content-Length: 5x"},
      {R"(Content-Length: 2\r\n\r\n\303()", "lsp frame payload is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // exec sleep keeps the process alive, so an exit with no code comes from the kill the framing
    // error causes.
    Server s = spawn_sh("printf '" + c.output + "'; exec sleep 1000");
    auto info = exit_info(s);
    ASSERT_TRUE(info);
    EXPECT_TRUE((*info)["code"].is_null());
    EXPECT_TRUE(messages(s).empty());
    EXPECT_EQ(logs.count("ERROR orvem_lib::modules::lsp::session lsp id=" + std::to_string(s.id) + ": " + c.error +
                         "; killing server"),
              1u);
  }
}

TEST_F(LspTest, APageThatDroppedTheChannelEndsTheServer) {
  LogCapture logs;
  Server s = spawn("cat", {});
  // After the page releases the message channel, the echoed {} has nowhere to go, and the session
  // kills its server.
  page().release_channel(s.messages);
  EXPECT_TRUE(send(s, "{}").ok);
  auto info = exit_info(s);
  ASSERT_TRUE(info);
  EXPECT_TRUE((*info)["code"].is_null());
  EXPECT_EQ(logs.count("INFO orvem_lib::modules::lsp::session lsp id=1: channel closed; killing server"), 1u);
}

TEST_F(LspTest, AServerOverItsMemoryBudgetIsKilledWithTheReason) {
  LogCapture logs;
  // Shortens the memory watch timing so the budget check runs within the test's wait.
  state().memwatch = MemWatchTiming{0ms, 50ms};
  Server small = spawn("cat", {}, {{"maxRssMb", 100}});
  // node fills a 200 MB buffer with ones, so its resident size passes the 100 MB budget, and the
  // interval keeps it running.
  Server hog = spawn("node", {"-e", "const b = Buffer.alloc(200 * 1024 * 1024, 1); setInterval(() => b[0]++, 1000);"},
                     {{"maxRssMb", 100}});
  auto info = exit_info(hog, 60s);
  ASSERT_TRUE(info);
  EXPECT_TRUE((*info)["code"].is_null());
  std::smatch m;
  const std::string reason = (*info)["reason"].get<std::string>();
  ASSERT_TRUE(std::regex_match(reason, m,
                               std::regex(R"(Killed after exceeding the 100 MB memory budget \((\d+) MB resident\)\.)")))
      << reason;
  // The resident figure is read back from the reason; it must exceed 100, and the warning line
  // must carry the same number.
  const int resident = std::stoi(m[1]);
  EXPECT_GT(resident, 100);
  EXPECT_EQ(logs.count("WARN orvem_lib::modules::lsp::session lsp id=" + std::to_string(hog.id) + " rss " +
                       std::to_string(resident) + " MB over budget 100 MB; killing"),
            1u);
  // A small server under the same budget keeps running.
  EXPECT_TRUE(state().get(small.id));
  // Nothing sent on the small server's exit channel means it is still running.
  EXPECT_TRUE(page().sent_on(small.exit).empty());
}

TEST_F(LspTest, ExitHandlerKillsEverySessionAndEachReportsItsExit) {
  Server a = spawn("cat", {});
  Server b = spawn_sh("sleep 1000 & exec cat");
  const pid_t group = pid_of(b);
  // Calling the app's exit handler directly empties the session table at once; each session still
  // reports an exit with no code, and b's background sleep must be gone too.
  app::on_exit_event(app());
  EXPECT_TRUE(state().sessions.empty());
  for (const Server& s : {a, b}) {
    auto info = exit_info(s);
    ASSERT_TRUE(info);
    EXPECT_TRUE((*info)["code"].is_null());
  }
  EXPECT_TRUE(eventually([&] { return group_members(group).empty(); }));
}

TEST_F(LspTest, ReleasingTheLastReferenceKillsTheServer) {
  Server s = spawn("cat", {});
  auto held = state().get(s.id);
  ASSERT_TRUE(held);
  // Replacing the entry leaves the test the only holder; the session's own threads do not keep it.
  drop_lsp_session(state().insert(s.id, nullptr));
  EXPECT_TRUE(page().sent_on(s.exit).empty());
  held->kill();
  // Killing through held closes the server's stdin, so a later send fails with that message.
  EXPECT_EQ(held->send("{}").error(), "lsp session stdin closed");
  Server other = spawn("cat", {});
  // For other no reference is kept, so dropping the replaced entry ends the server by itself.
  drop_lsp_session(state().insert(other.id, nullptr));
  for (const Server& x : {s, other}) {
    auto info = exit_info(x);
    ASSERT_TRUE(info);
    EXPECT_TRUE((*info)["code"].is_null());
  }
  // Removes the null entries that insert left behind.
  state().remove(s.id);
  state().remove(other.id);
}

TEST_F(LspTest, DetectResolveRootAndHostPid) {
  // lsp_host_pid answers the pid of this test process, where the commands run.
  EXPECT_EQ(caller().call("lsp_host_pid").value, ::getpid());
  auto sh = caller().call("lsp_detect", {{"command", "sh"}});
  ASSERT_TRUE(sh.ok);
  ASSERT_TRUE(sh.value.is_string());
  EXPECT_EQ(::access(sh.value.get<std::string>().c_str(), X_OK), 0);
  // Empty, blank and unknown commands answer null rather than an error.
  for (const char* none : {"", "   ", "orvem-no-such-program"}) {
    auto r = caller().call("lsp_detect", {{"command", none}});
    EXPECT_TRUE(r.ok && r.value.is_null()) << none;
  }
  EXPECT_EQ(caller().call("lsp_detect", {}).value,
            "invalid args `command` for command `lsp_detect`: command lsp_detect missing required key command");

  home().write("package.json", "{}");
  home().write("project/package.json", "{}");
  home().write("project/src/main.ts", "");
  auto root = caller().call("lsp_resolve_root", {{"path", project() + "/src/main.ts"}, {"markers", {"package.json"}}});
  EXPECT_EQ(root.value, project());
  // A file directly in home gets null, even though home holds a package.json.
  auto at_home = caller().call("lsp_resolve_root", {{"path", home() / "x.ts"}, {"markers", {"package.json"}}});
  EXPECT_TRUE(at_home.ok && at_home.value.is_null());
}

}  // namespace
}  // namespace orvem::lsp::testing
