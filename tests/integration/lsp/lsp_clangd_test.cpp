// A whole session with a real language server (clangd): initialize, a request, shutdown and exit.
#include <unistd.h>

#include "lsp_fixture.h"

namespace orvem::lsp::testing {
namespace {

// Adds to LspTest a wait for the reply to a given id and a send that fills in the JSON-RPC
// version.
class ClangdTest : public LspTest {
 protected:
  // The reply to request `id`, once it came.
  std::optional<Json> reply_to(const Server& s, int id, std::chrono::milliseconds timeout = 60s) {
    // Each check rescans every message received so far; nothing is consumed, so an earlier reply
    // is found again.
    std::optional<Json> found;
    page().wait_until(
        [&] {
          for (const auto& m : messages(s)) {
            // Parsing without exceptions turns a message that is not JSON into a discarded value,
            // which is not an object and is skipped.
            auto j = Json::parse(m, nullptr, false);
            // A message carrying both an id and a method is a request from the server, not the
            // reply sought.
            if (j.is_object() && j.contains("id") && j["id"] == id && !j.contains("method")) {
              found = j;
              return true;
            }
          }
          return false;
        },
        timeout);
    // Empty when the timeout passed without a matching reply; callers assert on that.
    return found;
  }

  orvem::testing::Reply rpc(const Server& s, Json message) {
    // jsonrpc is set here on every message, so callers pass only id, method and params.
    message["jsonrpc"] = "2.0";
    return send(s, message.dump());
  }
};

TEST_F(ClangdTest, InitializeAskForSymbolsShutDownAndExit) {
  // compile_flags.txt in the project folder gives clangd the language standard for main.cpp.
  home().write("project/compile_flags.txt", "-std=c++17\n");
  const std::string source = "int add(int a, int b) { return a + b; }\nint main() { return add(1, 2); }\n";
  home().write("project/main.cpp", source);
  const std::string uri = "file://" + project() + "/main.cpp";

  Server s = spawn("clangd", {"--background-index=false"});
  ASSERT_NE(s.id, 0u);
  ASSERT_TRUE(rpc(s, {{"id", 1},
                      {"method", "initialize"},
                      {"params", {{"processId", ::getpid()}, {"rootUri", "file://" + project()}, {"capabilities", Json::object()}}}})
                  .ok);
  auto init = reply_to(s, 1);
  ASSERT_TRUE(init) << "no reply to initialize";
  EXPECT_TRUE((*init)["result"]["capabilities"].is_object()) << init->dump();

  // initialized is a notification with no id, so no reply is awaited; didOpen hands clangd the
  // text, and the symbols then come back in source order, add before main.
  ASSERT_TRUE(rpc(s, {{"method", "initialized"}, {"params", Json::object()}}).ok);
  ASSERT_TRUE(rpc(s, {{"method", "textDocument/didOpen"},
                      {"params", {{"textDocument", {{"uri", uri}, {"languageId", "cpp"}, {"version", 1}, {"text", source}}}}}})
                  .ok);
  ASSERT_TRUE(rpc(s, {{"id", 2}, {"method", "textDocument/documentSymbol"}, {"params", {{"textDocument", {{"uri", uri}}}}}}).ok);
  auto symbols = reply_to(s, 2);
  ASSERT_TRUE(symbols) << "no reply to documentSymbol";
  std::vector<std::string> names;
  for (const auto& sym : (*symbols)["result"]) names.push_back(sym["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"add", "main"})) << symbols->dump();

  ASSERT_TRUE(rpc(s, {{"id", 3}, {"method", "shutdown"}}).ok);
  auto down = reply_to(s, 3);
  ASSERT_TRUE(down);
  EXPECT_TRUE((*down)["result"].is_null());
  ASSERT_TRUE(rpc(s, {{"method", "exit"}}).ok);
  // After exit the session must report code 0 and no reason, and then leave the state table.
  auto info = exit_info(s, 30s);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["code"], 0) << info->dump();
  EXPECT_TRUE((*info)["reason"].is_null());
  EXPECT_TRUE(eventually([&] { return !state().get(s.id); }));
}

TEST_F(ClangdTest, KillEndsARunningServer) {
  Server s = spawn("clangd", {});
  ASSERT_TRUE(rpc(s, {{"id", 1},
                      {"method", "initialize"},
                      {"params", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", Json::object()}}}})
                  .ok);
  ASSERT_TRUE(reply_to(s, 1));
  const pid_t pid = pid_of(s);
  // The server is killed rather than shut down, so its exit has no code.
  EXPECT_TRUE(kill(s).ok);
  auto info = exit_info(s);
  ASSERT_TRUE(info);
  EXPECT_TRUE((*info)["code"].is_null());
  // clangd logs to stderr; the last lines come with the exit.
  EXPECT_FALSE((*info)["stderrTail"].get<std::string>().empty());
  EXPECT_TRUE(eventually([&] { return group_members(pid).empty(); }));
  // Once the session is gone, its id is unknown to lsp_send.
  EXPECT_EQ(rpc(s, {{"method", "exit"}}).value, "lsp_send: unknown id=" + std::to_string(s.id));
}

}  // namespace
}  // namespace orvem::lsp::testing
