// The terminal context server, run with node exactly as its configuration file says, played over
// newline-delimited JSON-RPC.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "claude_fixture.h"
#include "core/process.h"
#include "modules/claude/context_server.h"

namespace orvem::claude::testing {
namespace {

// The exact text the server returns when it has no snapshot to give; it is expected both for a
// deleted snapshot file and for an empty one.
const std::string kNote =
    "No terminal output is available right now (no active terminal, it's empty, or it's in Privacy mode).";

// Spawns the server that the written configuration names and exchanges one JSON object per line
// with it over its piped stdin and stdout.
class ContextServerTest : public ClaudeTest {
 protected:
  // Starts the server named by the configuration the way the agent would.
  void start(const std::string& snapshot) {
    auto config_path = write_terminal_context(snapshot);
    ASSERT_TRUE(config_path);
    // The entry under mcpServers/orvem-terminal supplies the program, its arguments and the
    // snapshot path; the path is kept so a test can later delete that file.
    const Json config = Json::parse(read_text(*config_path));
    const Json& server = config["mcpServers"]["orvem-terminal"];
    snapshot_path_ = server["env"]["ORVEM_TERMINAL_SNAPSHOT"];
    proc::SpawnOptions o;
    o.program = server["command"];
    o.args = server["args"].get<std::vector<std::string>>();
    std::vector<std::string> env;
    // The child gets this process's whole environment, including the HOME and SHELL that
    // ClaudeHome set and the inherited PATH, plus the snapshot variable taken from the
    // configuration.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("ORVEM_TERMINAL_SNAPSHOT=" + snapshot_path_);
    o.env = env;
    // Only stdin and stdout are piped: requests go in through stdin_fd and answer() reads replies
    // from stdout_fd.
    o.stdin_mode = o.stdout_mode = proc::Stdio::Pipe;
    auto child = proc::spawn(std::move(o));
    ASSERT_TRUE(child) << child.error();
    child_ = std::move(*child);
  }

  // The child is killed and waited for only if it was started and not already reaped, for instance
  // by the first test's wait_for after closing its input.
  void TearDown() override {
    if (child_ && !child_->reaped()) {
      child_->kill(SIGKILL);
      child_->wait();
    }
    ClaudeTest::TearDown();
  }

  // The server splits its input on newlines, so callers append the "\n" themselves; one write may
  // carry several requests, as the test does when it sends a notification followed by junk lines.
  void send(const std::string& line) { ASSERT_TRUE(proc::write_all(child_->stdin_fd().get(), line.data(), line.size())); }

  // The next answer line, or none within the wait.
  std::optional<Json> answer(std::chrono::milliseconds wait = 10s) {
    // The deadline is fixed once, so several partial reads together still wait no longer than
    // `wait` in total.
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // A line left in buf_ by an earlier read is returned before polling again, so two replies
      // that arrive in one chunk are both delivered in turn.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return Json::parse(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{child_->stdout_fd().get(), POLLIN, 0};
      // A poll timeout (0) or failure (-1) yields no answer, so the test sees nullopt rather than
      // blocking.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = proc::read_retry(p.fd, chunk, sizeof chunk);
      // A read of 0 means the server closed its stdout; like an error, it ends the wait with no
      // answer.
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  std::string snapshot_path_;
  std::unique_ptr<proc::Child> child_;
  std::string buf_;
};

TEST_F(ContextServerTest, AnswersTheProtocolAndReadsTheSnapshotAfreshOnEachCall) {
  // The snapshot has a leading newline, trailing spaces and blank lines; the id 3 reply shows the
  // whole text trimmed at both ends to "$ make\nerror: missing ;".
  start("\n  $ make\nerror: missing ;  \n\n");
  send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})" "\n");
  EXPECT_EQ(answer()->dump(),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},)"
            R"("serverInfo":{"name":"orvem-terminal","version":"1.0.0"}}})");
  // Notifications, blank and malformed lines get no answer; the next request still does.
  send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n   \nnot json\n[1,2]\n");
  // This request also has no id, so it counts as a notification and gets no reply; the first reply
  // read is therefore the one for id "two", and its string id comes back unchanged.
  send(R"({"jsonrpc":"2.0","method":"tools/list"})" "\n");
  send(R"({"jsonrpc":"2.0","id":"two","method":"tools/list"})" "\n");
  auto list = answer();
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["id"], "two");
  const Json& tool = (*list)["result"]["tools"][0];
  EXPECT_EQ(tool["name"], "read_terminal");
  EXPECT_EQ(tool["inputSchema"].dump(), R"({"type":"object","properties":{},"additionalProperties":false})");
  EXPECT_EQ((*list)["result"]["tools"].size(), 1u);

  send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"read_terminal","arguments":{}}})" "\n");
  EXPECT_EQ(answer()->dump(),
            R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"$ make\nerror: missing ;"}]}})");
  // A later turn's snapshot is what the next call sees; a deleted one gives the note.
  ASSERT_TRUE(write_terminal_context("later"));
  send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"read_terminal"}})" "\n");
  EXPECT_EQ((*answer())["result"]["content"][0]["text"], "later");
  ::unlink(snapshot_path_.c_str());
  send(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"read_terminal"}})" "\n");
  EXPECT_EQ((*answer())["result"]["content"][0]["text"], kNote);

  // An unknown tool name gets -32602 (invalid params), with the name in the message.
  send(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"rm_rf"}})" "\n");
  EXPECT_EQ(answer()->dump(), R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Unknown tool: rm_rf"}})");
  send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})" "\n");
  // With no params there is no name, and the message shows "undefined", the text JavaScript gives
  // for a missing value.
  EXPECT_EQ((*answer())["error"]["message"], "Unknown tool: undefined");
  // Any method outside the ones the server handles gets -32601, with the method name in the
  // message.
  send(R"({"jsonrpc":"2.0","id":8,"method":"resources/list"})" "\n");
  EXPECT_EQ(answer()->dump(),
            R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Method not found: resources/list"}})");
  send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})" "\n");
  EXPECT_EQ(answer()->dump(), R"({"jsonrpc":"2.0","id":9,"result":{}})");

  // The end of its input ends it, successfully.
  child_->stdin_fd().reset();
  // Closing stdin gives the server end of input; value_or supplies a default status if it has not
  // exited within 10s, and that status does not carry code 0.
  EXPECT_EQ(child_->wait_for(10s).value_or(proc::ExitStatus{}).code, std::optional<int>(0));
}

TEST_F(ContextServerTest, AnEmptySnapshotGivesTheNote) {
  start("");
  send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_terminal"}})" "\n");
  // An existing but empty snapshot file gives the same note as a missing one.
  EXPECT_EQ((*answer())["result"]["content"][0]["text"], kNote);
}

}  // namespace
}  // namespace orvem::claude::testing
