// Whole sessions with real language servers (clangd, typescript-language-server): initialize, a
// request, shutdown and exit.
#include <unistd.h>

#include "lsp_fixture.h"
#include "support/source_dir.h"

namespace orvem::lsp::testing {
namespace {

// Adds JSON-RPC helpers on top of LspTest for sessions with real language servers.
class RealServerTest : public LspTest {
 protected:
  // The reply to request `id`, once it came.
  std::optional<Json> reply_to(const Server& s, int id, std::chrono::milliseconds timeout = 60s) {
    std::optional<Json> found;
    // Every poll re-parses all messages received so far. Text that is not JSON parses to a
    // non-object and is ignored.
    page().wait_until(
        [&] {
          for (const auto& m : messages(s)) {
            auto j = Json::parse(m, nullptr, false);
            // A reply has the id and no method. That way a request from the server that reuses the
            // same id is not taken for the answer.
            if (j.is_object() && j.contains("id") && j["id"] == id && !j.contains("method")) {
              found = j;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }

  orvem::testing::Reply rpc(const Server& s, Json message) {
    message["jsonrpc"] = "2.0";
    // The returned Reply is the host's answer to lsp_send, not the server's answer.
    return send(s, message.dump());
  }

  // Initialize, open `file` with `text`, ask for its symbols, shut down and exit; the symbol names.
  std::vector<std::string> symbols_session(const Server& s, const std::string& file, const std::string& language,
                                           const std::string& text) {
    const std::string uri = "file://" + project() + "/" + file;
    // The processId is this test process.
    EXPECT_TRUE(rpc(s, {{"id", 1},
                        {"method", "initialize"},
                        {"params",
                         {{"processId", ::getpid()}, {"rootUri", "file://" + project()}, {"capabilities", Json::object()}}}})
                    .ok);
    auto init = reply_to(s, 1);
    if (!init) {
      ADD_FAILURE() << "no reply to initialize";
      // Without an initialize reply, the rest of the session is skipped. The empty name list then
      // fails the caller's comparison.
      return {};
    }
    EXPECT_TRUE((*init)["result"]["capabilities"].is_object()) << init->dump();
    // initialized and didOpen are notifications, so they carry no id and get no reply.
    EXPECT_TRUE(rpc(s, {{"method", "initialized"}, {"params", Json::object()}}).ok);
    EXPECT_TRUE(rpc(s, {{"method", "textDocument/didOpen"},
                        {"params",
                         {{"textDocument", {{"uri", uri}, {"languageId", language}, {"version", 1}, {"text", text}}}}}})
                    .ok);
    EXPECT_TRUE(
        rpc(s, {{"id", 2}, {"method", "textDocument/documentSymbol"}, {"params", {{"textDocument", {{"uri", uri}}}}}}).ok);
    auto symbols = reply_to(s, 2);
    std::vector<std::string> names;
    if (!symbols) {
      ADD_FAILURE() << "no reply to documentSymbol";
    } else {
      // Names are kept in the order the server listed the symbols.
      for (const auto& sym : (*symbols)["result"]) names.push_back(sym["name"].get<std::string>());
    }
    // A null result for shutdown, then the exit notification, should make the server quit by
    // itself with code 0.
    EXPECT_TRUE(rpc(s, {{"id", 3}, {"method", "shutdown"}}).ok);
    auto down = reply_to(s, 3);
    EXPECT_TRUE(down && (*down)["result"].is_null());
    EXPECT_TRUE(rpc(s, {{"method", "exit"}}).ok);
    return names;
  }
};

TEST_F(RealServerTest, ClangdInitializeAskForSymbolsShutDownAndExit) {
  // compile_flags.txt gives clangd the language standard for files in the project folder.
  home().write("project/compile_flags.txt", "-std=c++17\n");
  const std::string source = "int add(int a, int b) { return a + b; }\nint main() { return add(1, 2); }\n";
  home().write("project/main.cpp", source);
  // Background indexing is turned off.
  Server s = spawn("clangd", {"--background-index=false"});
  ASSERT_NE(s.id, 0u);
  EXPECT_EQ(symbols_session(s, "main.cpp", "cpp", source), (std::vector<std::string>{"add", "main"}));
  auto info = exit_info(s, 30s);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["code"], 0) << info->dump();
  EXPECT_TRUE((*info)["reason"].is_null());
  // After the exit, the session is eventually dropped from the state.
  EXPECT_TRUE(eventually([&] { return !state().get(s.id); }));
}

TEST_F(RealServerTest, ClangdKillEndsARunningServer) {
  Server s = spawn("clangd", {});
  ASSERT_TRUE(rpc(s, {{"id", 1},
                      {"method", "initialize"},
                      {"params", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", Json::object()}}}})
                  .ok);
  // Waiting for the initialize reply makes sure the server is up and running before the kill.
  ASSERT_TRUE(reply_to(s, 1));
  // The pid is taken before the kill, because pid_of gives -1 once the session is gone.
  const pid_t pid = pid_of(s);
  EXPECT_TRUE(kill(s).ok);
  auto info = exit_info(s);
  ASSERT_TRUE(info);
  // A null exit code is what a killed server reports here.
  EXPECT_TRUE((*info)["code"].is_null());
  // clangd logs to stderr; the last lines come with the exit.
  EXPECT_FALSE((*info)["stderrTail"].get<std::string>().empty());
  // The server's pid is used as its process group id, and every process left in that group must be
  // gone.
  EXPECT_TRUE(eventually([&] { return group_members(pid).empty(); }));
  // Once the session has ended, sending to its id gives an unknown-id error text as the value.
  EXPECT_EQ(rpc(s, {{"method", "exit"}}).value, "lsp_send: unknown id=" + std::to_string(s.id));
}

// Installed from tests/integration/lsp/peers by scripts/setup.
std::string typescript_server() {
  // The path is resolved under the tests' source folder.
  return orvem::testing::tests_source_dir() + "/integration/lsp/peers/node_modules/.bin/typescript-language-server";
}

TEST_F(RealServerTest, TypescriptServerInitializeAskForSymbolsShutDownAndExit) {
  const std::string server = typescript_server();
  // The test is skipped rather than failed when the server is not installed or not executable.
  if (::access(server.c_str(), X_OK) != 0) GTEST_SKIP() << server << " is missing: run scripts/setup";
  home().write("project/package.json", "{}");
  home().write("project/tsconfig.json", R"({"compilerOptions": {"strict": true}})");
  const std::string source = "export function add(a: number, b: number): number { return a + b; }\n"
                             "export class Counter { count = 0; }\n";
  home().write("project/main.ts", source);
  Server s = spawn(server, {"--stdio"});
  ASSERT_NE(s.id, 0u);
  // Without hierarchical symbols in the client's capabilities the answer is a flat list.
  EXPECT_EQ(symbols_session(s, "main.ts", "typescript", source), (std::vector<std::string>{"add", "Counter", "count"}));
  auto info = exit_info(s, 30s);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["code"], 0) << info->dump();
  EXPECT_TRUE(eventually([&] { return !state().get(s.id); }));
}

}  // namespace
}  // namespace orvem::lsp::testing
