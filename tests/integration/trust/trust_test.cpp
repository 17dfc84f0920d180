// A downloaded project runs none of its own programs through the program's commands until the user
// trusts its folder; once trusted, git runs its hooks as it always does. Real git, real
// typescript-language-server, the commands called as the page calls them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "integration/git/git_fixture.h"
#include "modules/git/runner.h"
#include "modules/lsp/state.h"
#include "modules/workspace/registry.h"
#include "modules/workspace/trust.h"
#include "support/fake_webview.h"
#include "support/temp_dir.h"
#include "support/untrusted_project.h"

namespace orvem {
namespace {

// The environment is registered during static initialisation, so it is in place before any test of
// this program runs; the pointer is kept only to make that call happen.
[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new git::testing::IsolatedGitConfig);

using namespace std::chrono_literals;

// ORVEM_SOURCE_DIR is fixed at build time; the language-server test skips itself when this file is
// not executable.
std::string typescript_server() {
  return std::string(ORVEM_SOURCE_DIR) + "/tests/integration/lsp/peers/node_modules/.bin/typescript-language-server";
}

class TrustTest : public ::testing::Test {
 protected:
  // SHELL is set to /bin/sh and git to /usr/bin/git for every call. The same TrustedFolders object
  // is managed as the workspace commands' state and handed to git, so a trust granted through
  // workspace_trust is the one the git commands see. The webview is added so the caller receives
  // the events the commands emit.
  TrustTest() {
    ::setenv("SHELL", "/bin/sh", 1);
    git::set_git_program("/usr/bin/git");
    registry->insert_root(root.path());
    app.states().manage(registry);
    app.states().manage(trusted);
    app.states().manage(std::make_shared<lsp::LspState>());
    git::set_trusted_folders(trusted);
    app.add_webview(caller.webview_ptr());
  }
  // Every language server left in LspState is killed, and git's trusted folders are cleared, so
  // the next test does not start with this fixture's folders.
  ~TrustTest() override {
    for (auto& s : app.state<lsp::LspState>().drain()) {
      if (s) s->kill();
    }
    git::set_trusted_folders(nullptr);
  }

  // Each call waits up to 60 seconds for its reply.
  testing::Reply call(const std::string& name, Json args) { return caller.call(name, std::move(args), 60s); }

  // This is the exact refusal each write command returns for a folder that is not trusted. The
  // folder appears in it as given.
  std::string untrusted_text(const std::string& folder) const {
    return "folder not trusted: " + folder +
           ". Until you trust it, git only reads this repository (trusting lets its hooks and settings run programs).";
  }

  // The members are built in the order they are declared. `trusted` reads `data` and `caller`
  // takes `app`, so those two must stay declared after the members they use.
  testing::TempDir root;
  testing::TempDir records;
  testing::TempDir data;
  std::shared_ptr<workspace::WorkspaceRegistry> registry = std::make_shared<workspace::WorkspaceRegistry>();
  std::shared_ptr<workspace::TrustedFolders> trusted =
      std::make_shared<workspace::TrustedFolders>(data / ".trusted-folders.json");
  host::App app{host::Runtime::Options{.task_workers = 2}};
  testing::Caller caller{app};
};

TEST_F(TrustTest, GitRunsNothingOfADownloadedProjectUntilTrustedAndThenItsHooksRun) {
  const testing::UntrustedProject project(root / "download", records.path());
  const std::string dir = project.dir();
  // Every command of the git panel, as the panel calls them.
  enum Outcome { Reads, Refused, CannotRead };
  struct Call {
    const char* name;
    Json args;
    Outcome outcome;
  };
  const Json repo = dir;
  const std::vector<Call> calls = {
      {"git_resolve_repo", {{"cwd", dir}}, Reads},
      {"git_panel_snapshot", {{"cwd", dir}}, Reads},
      {"git_status", {{"repoRoot", repo}}, Reads},
      {"git_diff", {{"repoRoot", repo}, {"staged", false}}, Reads},
      {"git_diff", {{"repoRoot", repo}, {"path", "b.txt"}, {"staged", false}}, Reads},
      {"git_diff", {{"repoRoot", repo}, {"staged", true}}, Reads},
      {"git_diff_content", {{"repoRoot", repo}, {"path", "b.txt"}, {"staged", false}}, Reads},
      {"git_diff_content", {{"repoRoot", repo}, {"path", "doc.md"}, {"staged", false}}, Reads},
      {"git_diff_content", {{"repoRoot", repo}, {"path", "a.txt"}, {"staged", true}}, Reads},
      {"git_show_image_base64", {{"repoRoot", repo}, {"spec", "HEAD:a.png"}}, Reads},
      {"git_log", {{"repoRoot", repo}}, Reads},
      {"git_log", {{"repoRoot", repo}, {"beforeSha", project.signed_commit()}}, Reads},
      {"git_show_commit", {{"repoRoot", repo}, {"sha", project.signed_commit()}}, Reads},
      // Its content would come from the remote, and no transport may run: an error, nothing started.
      {"git_show_commit", {{"repoRoot", repo}, {"sha", project.lazy_commit()}}, CannotRead},
      {"git_commit_files", {{"repoRoot", repo}, {"sha", project.signed_commit()}}, Reads},
      {"git_commit_file_diff", {{"repoRoot", repo}, {"sha", project.signed_commit()}, {"path", "a.txt"}}, Reads},
      {"git_commit_file_diff", {{"repoRoot", repo}, {"sha", project.lazy_commit()}, {"path", "lazy.txt"}}, CannotRead},
      {"git_remote_url", {{"repoRoot", repo}}, Reads},
      {"git_list_branches", {{"repoRoot", repo}}, Reads},
      {"git_stage", {{"repoRoot", repo}, {"paths", {"b.txt", "c.txt"}}}, Refused},
      {"git_unstage", {{"repoRoot", repo}, {"paths", {"a.txt"}}}, Refused},
      {"git_discard", {{"repoRoot", repo}, {"entries", {{{"path", "b.txt"}, {"untracked", false}}}}}, Refused},
      {"git_discard", {{"repoRoot", repo}, {"entries", {{{"path", "c.txt"}, {"untracked", true}}}}}, Refused},
      {"git_resolve_conflict", {{"repoRoot", repo}, {"path", "a.txt"}, {"content", "mine\n"}}, Refused},
      {"git_commit", {{"repoRoot", repo}, {"message", "take it"}}, Refused},
      {"git_checkout_branch", {{"repoRoot", repo}, {"branch", "lazy"}}, Refused},
      {"git_stash_push", {{"repoRoot", repo}}, Refused},
      {"git_stash_pop", {{"repoRoot", repo}}, Refused},
      {"git_fetch", {{"repoRoot", repo}}, Refused},
      {"git_pull_ff_only", {{"repoRoot", repo}}, Refused},
      {"git_push", {{"repoRoot", repo}}, Refused},
  };

  // project.ran() is checked after every call rather than once at the end, so a failure names the
  // command that let a project program run.
  for (const auto& c : calls) {
    auto r = call(c.name, c.args);
    ASSERT_TRUE(r.done) << c.name;
    if (c.outcome == Refused) {
      EXPECT_EQ(r.value, untrusted_text(dir)) << c.name << " " << c.args.dump();
    } else if (c.outcome == CannotRead) {
      // The lazy commit's objects would have to be fetched through the project's own transport.
      // The error must say that transport was not allowed, rather than simply that the read
      // failed.
      EXPECT_NE(r.value.dump().find("transport 'ext' not allowed"), std::string::npos) << r.value.dump();
    } else {
      EXPECT_TRUE(r.ok) << c.name << " " << c.args.dump() << ": " << r.value.dump();
    }
    EXPECT_EQ(project.ran(), std::vector<std::string>{}) << c.name << " " << c.args.dump();
  }

  // What the reading commands still show of it.
  auto snap = call("git_panel_snapshot", {{"cwd", dir}});
  ASSERT_TRUE(snap.ok);
  std::vector<std::string> changed;
  for (const auto& f : snap.value["status"]["changedFiles"]) changed.push_back(f["path"].get<std::string>());
  for (const char* p : {"b.txt", "doc.md", "c.txt"}) {
    EXPECT_NE(std::find(changed.begin(), changed.end(), p), changed.end()) << p << " in " << snap.value.dump();
  }
  const auto diff = call("git_diff", {{"repoRoot", repo}, {"path", "b.txt"}, {"staged", false}});
  EXPECT_NE(diff.value["diffText"].get<std::string>().find("+changed"), std::string::npos) << diff.value.dump();
  auto log = call("git_log", {{"repoRoot", repo}});
  ASSERT_TRUE(log.ok);
  ASSERT_FALSE(log.value.empty());
  EXPECT_EQ(log.value[0]["subject"], "signed");
  // Nothing was changed by the refused commands: nothing staged, no file rewritten or removed.
  for (const auto& f : snap.value["status"]["changedFiles"]) EXPECT_FALSE(f["staged"].get<bool>()) << f.dump();
  auto read = [&](const std::string& rel) {
    std::ifstream f(dir + "/" + rel);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_EQ(read("a.txt"), "one\n");
  EXPECT_EQ(read("b.txt"), "two\nchanged\n");
  EXPECT_EQ(read("c.txt"), "new\n");
  EXPECT_EQ(snap.value["repo"]["branch"], "main");

  // Trusting the folder gives the repository its normal behaviour: its own hook runs on staging.
  auto state = call("workspace_trust_state", {{"path", dir + "/sub/.."}});
  EXPECT_EQ(state.value, (Json{{"folder", dir}, {"trusted", false}, {"folders", Json::array()}}));
  ASSERT_TRUE(call("workspace_trust", {{"path", dir}, {"trusted", true}}).ok);
  EXPECT_EQ(call("workspace_trust_state", {{"path", dir}}).value,
            (Json{{"folder", dir}, {"trusted", true}, {"folders", {dir}}}));
  // Trusting emits workspace:trust-changed carrying the whole new list. It is the last event the
  // page received.
  const auto events = caller.webview().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "workspace:trust-changed");
  EXPECT_EQ(events.back().payload, (Json{{"folders", {dir}}}));

  // Once trusted, staging runs the project's own post-index-change hook, which records its name in
  // project.ran().
  auto staged = call("git_stage", {{"repoRoot", repo}, {"paths", {"c.txt"}}});
  EXPECT_TRUE(staged.ok) << staged.value.dump();
  const auto ran = project.ran();
  EXPECT_NE(std::find(ran.begin(), ran.end(), "post-index-change"), ran.end()) << ::testing::PrintToString(ran);

  // Withdrawn, the folder is read-only again.
  ASSERT_TRUE(call("workspace_trust", {{"path", dir}, {"trusted", false}}).ok);
  EXPECT_EQ(call("git_unstage", {{"repoRoot", repo}, {"paths", {"c.txt"}}}).value, untrusted_text(dir));
}

TEST_F(TrustTest, NoLanguageServerStartsOnADownloadedProjectUntilTrustedThenItLoadsTheProjectsTypescript) {
  const std::string server = typescript_server();
  if (::access(server.c_str(), X_OK) != 0) GTEST_SKIP() << server << " is missing: run scripts/setup";
  const testing::UntrustedProject project(root / "download", records.path());
  const std::string dir = project.dir();
  uint32_t channel = 1;
  // Each spawn takes two fresh channel numbers, one for messages and one for exit. The refused
  // spawn uses 1 and 2, the trusted one 3 and 4.
  auto spawn = [&] {
    const uint32_t messages = channel++, exits = channel++;
    return call("lsp_spawn", {{"command", server},
                              {"args", {"--stdio"}},
                              {"env", Json::object()},
                              {"root", dir},
                              {"onMessage", testing::Caller::channel_arg(messages)},
                              {"onExit", testing::Caller::channel_arg(exits)}});
  };

  auto refused = spawn();
  EXPECT_FALSE(refused.ok);
  // rfind with position 0 tests for a prefix. The value is dumped as JSON, so the expected prefix
  // begins with a quote.
  EXPECT_EQ(refused.value.dump().rfind("\"lsp: folder not trusted: " + dir + ". ", 0), 0u) << refused.value.dump();
  EXPECT_EQ(project.ran(), std::vector<std::string>{});

  // Trusted, the server runs the project's own node_modules/typescript, as for the user's own folder.
  ASSERT_TRUE(call("workspace_trust", {{"path", dir}, {"trusted", true}}).ok);
  auto spawned = spawn();
  ASSERT_TRUE(spawned.ok) << spawned.value.dump();
  // The number lsp_spawn returns identifies the server to every later lsp_send.
  const uint32_t id = spawned.value.get<uint32_t>();
  auto send = [&](Json m) {
    m["jsonrpc"] = "2.0";
    EXPECT_TRUE(call("lsp_send", {{"id", id}, {"message", m.dump()}}).ok);
  };
  // The standard start of a session is initialize, then initialized, then opening a file. Opening
  // main.ts is what leads the server to load the project's TypeScript, which the project records
  // as "tsserver".
  send({{"id", 1},
        {"method", "initialize"},
        {"params", {{"processId", ::getpid()}, {"rootUri", "file://" + dir}, {"capabilities", Json::object()}}}});
  send({{"method", "initialized"}, {"params", Json::object()}});
  send({{"method", "textDocument/didOpen"},
        {"params",
         {{"textDocument",
           {{"uri", "file://" + dir + "/main.ts"}, {"languageId", "typescript"}, {"version", 1}, {"text", "let x = 1;\n"}}}}}});
  EXPECT_TRUE(caller.webview().wait_until(
      [&] {
        const auto r = project.ran();
        return std::find(r.begin(), r.end(), "tsserver") != r.end();
      },
      60s));
}

// Trust is judged by the nearest ".git"; one git cannot use must not lead it on into the untrusted
// repository above.
TEST_F(TrustTest, ATrustedFolderNeverLeadsGitIntoAnUntrustedRepositoryAbove) {
  // The outer repository is set so that both its fsmonitor and its hooks append to `record`. The
  // test fails if that file ever exists.
  const std::string outer = root.mkdir("outer");
  const std::string record = records / "ran";
  git::testing::git_ok(outer, {"init", "-q"});
  root.mkdir("outer/.hooks");
  git::testing::write_script(root, "outer/.hooks/post-index-change", "echo hook >> '" + record + "'\n");
  const std::string fsmonitor = git::testing::write_script(root, "outer/fsmonitor", "echo fsmonitor >> '" + record + "'\nexit 1\n");
  git::testing::git_ok(outer, {"config", "core.fsmonitor", fsmonitor});
  git::testing::git_ok(outer, {"config", "core.hooksPath", outer + "/.hooks"});
  const std::string inner = root.mkdir("outer/inner");
  root.write("outer/inner/a.txt", "a\n");
  // The inner folder's .git is a symlink that points nowhere. git cannot use it, and the inner
  // folder is trusted while the outer one is not.
  root.symlink(root / "nowhere", "outer/inner/.git");
  ASSERT_TRUE(trusted->grant(inner));

  auto status = call("git_status", {{"repoRoot", inner}});
  auto stage = call("git_stage", {{"repoRoot", inner}, {"paths", {"a.txt"}}});
  // Both commands must fail rather than fall through to the outer repository. Status would start
  // its fsmonitor, and staging would run its hook.
  EXPECT_FALSE(status.ok) << status.value.dump();
  EXPECT_FALSE(stage.ok) << stage.value.dump();
  EXPECT_FALSE(std::filesystem::exists(record)) << "the outer repository's programs ran";
}

TEST_F(TrustTest, TrustCommandsCheckTheirArguments) {
  const std::string folder = root.mkdir("p");
  // The filesystem root is refused outright, whatever it contains.
  EXPECT_EQ(call("workspace_trust", {{"path", "/"}, {"trusted", true}}).value,
            "the root folder cannot be trusted; trust a folder below it");
  // A missing folder fails with the system's "No such file or directory" error, both when trusting
  // it and when reading its state.
  EXPECT_EQ(call("workspace_trust", {{"path", root / "missing"}, {"trusted", true}}).value,
            "cannot trust " + (root / "missing") + ": No such file or directory (os error 2)");
  EXPECT_EQ(call("workspace_trust_state", {{"path", root / "missing"}}).value,
            "cannot read " + (root / "missing") + ": No such file or directory (os error 2)");
  // With no path given, the state reports a null folder, not trusted, and an empty list.
  EXPECT_EQ(call("workspace_trust_state", Json::object()).value,
            (Json{{"folder", nullptr}, {"trusted", false}, {"folders", Json::array()}}));
  ASSERT_TRUE(call("workspace_trust", {{"path", root.path()}, {"trusted", true}}).ok);
  // Trusting a parent covers its subfolders. p reports trusted, and the list holds only the
  // parent.
  EXPECT_EQ(call("workspace_trust_state", {{"path", folder}}).value,
            (Json{{"folder", folder}, {"trusted", true}, {"folders", {root.path()}}}));
  // Withdrawing a folder that is trusted only through a parent is refused, and the message names
  // that parent.
  EXPECT_EQ(call("workspace_trust", {{"path", folder}, {"trusted", false}}).value,
            folder + " stays trusted through " + root.path() + "; withdraw that folder instead");
  // Kept in the data folder: a new start trusts the same.
  EXPECT_EQ(workspace::TrustedFolders(data / ".trusted-folders.json").folders(), std::vector<std::string>{root.path()});
}

}  // namespace
}  // namespace orvem
