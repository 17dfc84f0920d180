// Connectors, plugins and marketplaces: the tool's command lines and what is made of its answers.
#include <sys/stat.h>

#include "claude_fixture.h"

namespace orvem::claude::testing {
namespace {

using Args = std::vector<std::string>;

// Replaces the tool's own stderr when that stderr reports a sign-in failure; the cases show
// "Unauthorized" and "Error: INVALID API KEY" both mapping to it.
const std::string kAuth =
    "CLAUDE_AUTH_REQUIRED: Not signed in to Claude Code. Run `claude auth login` in a terminal, then try again.";

TEST_F(ClaudeTest, ConnectorsBecomeTheToolsArgumentLists) {
  const std::string project = home() + "/proj";
  ::mkdir(project.c_str(), 0700);
  // The test process's working directory, which the runs below are expected to inherit unless a
  // project scope supplies its own folder.
  char own[4096];
  ASSERT_TRUE(::getcwd(own, sizeof own));
  // input is the connector object as the page sends it, args the expected argv after the program
  // name, and cwd the folder the recorded run started in.
  struct Case {
    Json input;
    Args args;
    std::string cwd;
  };
  // Names and values are trimmed, and a null transport becomes "http". Only the lowercase "sse" is
  // kept; "SSE" also falls back to http. Only the lowercase scope "project" passes through and
  // runs in the given cwd; "Project" becomes user scope and runs in `own`, and an empty cwd runs
  // in `own` too. Local and stdio commands take no --transport, and their value is split into
  // words as a shell would split it. Everything after "--" is an operand even when it begins with
  // "-".
  const std::vector<Case> cases = {
      {{{"name", "  docs "}, {"kind", "remote"}, {"value", " https://mcp.example/x "}, {"transport", nullptr},
        {"scope", "user"}},
       {"mcp", "add", "--scope", "user", "--transport", "http", "--", "docs", "https://mcp.example/x"},
       own},
      {{{"name", "s"}, {"kind", "remote"}, {"value", "https://a"}, {"transport", "SSE"}, {"scope", "user"}},
       {"mcp", "add", "--scope", "user", "--transport", "http", "--", "s", "https://a"},
       own},
      {{{"name", "s"}, {"kind", "remote"}, {"value", "https://a"}, {"transport", "sse"}, {"scope", "project"},
        {"cwd", project}},
       {"mcp", "add", "--scope", "project", "--transport", "sse", "--", "s", "https://a"},
       project},
      {{{"name", "fs"}, {"kind", "local"}, {"value", "npx  -y @srv/fs  /tmp"}, {"scope", "Project"}, {"cwd", project}},
       {"mcp", "add", "--scope", "user", "--", "fs", "npx", "-y", "@srv/fs", "/tmp"},
       own},
      // A name or URL that looks like an option stays a value.
      {{{"name", "--scope=project"}, {"kind", "remote"}, {"value", "-x"}, {"transport", nullptr}, {"scope", "user"}},
       {"mcp", "add", "--scope", "user", "--transport", "http", "--", "--scope=project", "-x"},
       own},
      // Quoting as a shell reads it, without expansion.
      {{{"name", "q"}, {"kind", "stdio"}, {"value", R"(node "my server.js" 'a b' c\ d "$HOME")"}, {"scope", "project"},
        {"cwd", ""}},
       {"mcp", "add", "--scope", "project", "--", "q", "node", "my server.js", "a b", "c d", "$HOME"},
       own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    // Each iteration rewrites the scenario so the run prints "Added" and exits 0; the command then
    // replies with null.
    scenario({{"stdout", "Added"}});
    auto r = call("claude_mcp_add", {{"input", c.input}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(last_args(), c.args);
    // The last line of calls.jsonl is the run made by this iteration, since SetUp cleared the
    // file.
    EXPECT_EQ(calls().back()["cwd"], c.cwd);
  }
}

TEST_F(ClaudeTest, ConnectorErrors) {
  const Json good = {{"name", "n"}, {"kind", "local"}, {"value", "srv"}, {"scope", "user"}};
  // Copies the valid input and overrides only the given fields, so each case differs from `good`
  // in one place.
  auto with = [&](Json changes) {
    Json in = good;
    for (auto& [k, v] : changes.items()) in[k] = v;
    return in;
  };
  struct Case {
    Json input;
    Json scenario;
    std::string message;
  };
  // The first three cases fail validation and no command runs. Stderr "  already exists\n" is
  // trimmed to become the message, stderr that is only whitespace gives a generic message, and
  // "Unauthorized" gives kAuth.
  const std::vector<Case> cases = {
      {with({{"name", "  "}}), Json::object(), "Give the connector a name."},
      {with({{"value", "\t"}}), Json::object(), "Enter a URL or command."},
      {with({{"value", "node 'open"}}), Json::object(), "The command has an unclosed quote."},
      {good, {{"stderr", "  already exists\n"}, {"exit", 1}}, "already exists"},
      {good, {{"stderr", "\n"}, {"exit", 1}}, "Adding the connector failed."},
      {good, {{"stderr", "Unauthorized"}, {"exit", 1}}, kAuth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    scenario(c.scenario);
    auto r = call("claude_mcp_add", {{"input", c.input}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.message);
  }
  // The blank check comes before the lookup; a missing field rejects the call.
  uninstall();
  // With the program uninstalled, a blank name still gets the validation message rather than "not
  // installed", so validation runs before the program is looked up.
  EXPECT_EQ(call("claude_mcp_add", {{"input", with({{"name", ""}})}}).value, "Give the connector a name.");
  EXPECT_EQ(call("claude_mcp_add", {{"input", good}}).value, "Claude Code is not installed on this computer.");
  Json no_scope = good;
  no_scope.erase("scope");
  // A missing required field is rejected while the arguments are decoded, with a message that
  // names both the command and the field.
  EXPECT_EQ(call("claude_mcp_add", {{"input", no_scope}}).value,
            "invalid args `input` for command `claude_mcp_add`: missing field `scope`");
}

TEST_F(ClaudeTest, PluginsAndMarketplacesAreListedFromTheToolsJson) {
  // The JSON comes with leading spaces and a trailing newline. Each id is split at its first '@',
  // so "a@b@c" gives name "a" and marketplace "b@c", and "bare" gives an empty marketplace.
  // Missing version and scope become "", missing enabled becomes false, and mcpServerCount counts
  // the keys of an object (2 for x and y), with 0 for an array. The unknown field "extra" is
  // ignored.
  scenario({{"stdout", R"(  [{"id":"fmt@tools","version":"1.2","scope":"user","enabled":true,"mcpServers":{"x":{},"y":{}}},
                          {"id":"a@b@c","mcpServers":[1,2]},{"id":"bare","extra":1}]
)"}});
  auto r = call("claude_plugins_list");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.dump(),
            R"([{"id":"fmt@tools","name":"fmt","marketplace":"tools","version":"1.2","scope":"user","enabled":true,"mcpServerCount":2},)"
            R"({"id":"a@b@c","name":"a","marketplace":"b@c","version":"","scope":"","enabled":false,"mcpServerCount":0},)"
            R"({"id":"bare","name":"bare","marketplace":"","version":"","scope":"","enabled":false,"mcpServerCount":0}])");
  EXPECT_EQ(last_args(), (Args{"plugin", "list", "--json"}));

  // The origin is the url when one is present, even if repo is also set; otherwise it is the path,
  // and a null url with no path gives "". A missing source becomes "".
  scenario({{"stdout", R"([{"name":"m1","source":"github","url":"https://u","repo":"o/r"},{"name":"m2","path":"/p"},{"name":"m3","url":null}])"}});
  r = call("claude_marketplaces_list");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.dump(),
            R"([{"name":"m1","source":"github","origin":"https://u"},{"name":"m2","source":"","origin":"/p"},)"
            R"({"name":"m3","source":"","origin":""}])");
  EXPECT_EQ(last_args(), (Args{"plugin", "marketplace", "list", "--json"}));

  // Output that is not UTF-8 is read with replacement characters, never refused.
  scenario({{"stdoutB64", "W3siaWQiOiJh/0BiIn1d"}});  // [{"id":"a\xff@b"}]
  r = call("claude_plugins_list");
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The expected name ends in EF BF BD, the UTF-8 encoding of U+FFFD, the replacement character.
  EXPECT_EQ(r.value[0]["name"], "a\xef\xbf\xbd");
}

// Each argument is trimmed, including a trailing newline, and passed after "--", so a value
// beginning with "-" reaches the tool as a name and not as an option.
TEST_F(ClaudeTest, PluginChangesRunTheToolWithTrimmedWords) {
  struct Case {
    std::string command;
    Json args;
    Args tool;
  };
  const std::vector<Case> cases = {
      {"claude_plugin_set_enabled", {{"plugin", "  fmt@tools "}, {"enabled", false}}, {"plugin", "disable", "--", "fmt@tools"}},
      {"claude_plugin_set_enabled", {{"plugin", "fmt"}, {"enabled", true}}, {"plugin", "enable", "--", "fmt"}},
      {"claude_marketplace_add", {{"source", " ./my market "}}, {"plugin", "marketplace", "add", "--", "./my market"}},
      {"claude_marketplace_remove", {{"name", "m1\n"}}, {"plugin", "marketplace", "remove", "--", "m1"}},
      // Names from the tool's own list that begin with "-" are still names.
      {"claude_plugin_set_enabled", {{"plugin", "--help"}, {"enabled", true}}, {"plugin", "enable", "--", "--help"}},
      {"claude_marketplace_remove", {{"name", "-rf"}}, {"plugin", "marketplace", "remove", "--", "-rf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = call(c.command, c.args);
    // A successful change replies with null.
    EXPECT_TRUE(r.ok && r.value.is_null()) << r.value.dump();
    EXPECT_EQ(last_args(), c.tool);
  }
  // Each value is blank once trimmed; the i-th message is expected from names[i].
  const std::vector<std::pair<std::string, Json>> blanks = {
      {"No plugin specified.", {{"plugin", " "}, {"enabled", true}}},
      {"Enter a marketplace URL, GitHub repo, or path.", {{"source", "   "}}},
      {"No marketplace specified.", {{"name", ""}}},
  };
  const std::vector<std::string> names = {"claude_plugin_set_enabled", "claude_marketplace_add",
                                          "claude_marketplace_remove"};
  uninstall();
  // The program is uninstalled, so getting these messages instead of "not installed" shows that
  // the blank checks come first.
  for (size_t i = 0; i < blanks.size(); ++i) EXPECT_EQ(call(names[i], blanks[i].second).value, blanks[i].first);
  // calls.jsonl was cleared in SetUp, so its length counts exactly the successful runs in `cases`.
  EXPECT_EQ(calls().size(), cases.size());
}

TEST_F(ClaudeTest, ToolFailuresAndLargeOutputThroughTheOneShotRunner) {
  struct Case {
    Json scenario;
    bool ok;
    Json reply;
  };
  // Stderr is ignored when the exit code is 0. On a nonzero exit, stderr that matches sign-in
  // failure gives kAuth, stderr that is only whitespace gives a generic message, and other stderr
  // is returned trimmed. The last case writes 1024 lines of 4096 bytes each (4 MiB) on both stdout
  // and stderr; the runner must drain both streams at once, or a full pipe would block the child.
  const std::vector<Case> cases = {
      {{{"stderr", "warning: old config\n"}}, true, nullptr},
      {{{"stderr", "Error: INVALID API KEY\n"}, {"exit", 1}}, false, kAuth},
      {{{"stderr", "\n\n"}, {"exit", 2}}, false, "The claude command failed."},
      {{{"stderr", " no such marketplace \n"}, {"exit", 1}}, false, "no such marketplace"},
      // Megabytes on both streams at once cannot stall the tool.
      {{{"stdoutRepeat", {{"text", std::string(4095, 'o') + "\n"}, {"times", 1024}}},
        {"stderrRepeat", {{"text", std::string(4095, 'e') + "\n"}, {"times", 1024}}}},
       true,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario.dump().substr(0, 60));
    scenario(c.scenario);
    auto r = call("claude_marketplace_add", {{"source", "x"}}, 120s);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value, c.reply);
  }
  // Whitespace-only output, an entry without an id and trailing text after the array are all
  // refused; only the prefix is compared, because the rest is the parser's own detail.
  const std::vector<std::pair<Json, std::string>> bad = {
      {{{"stdout", " \n "}}, "Couldn't read the plugin list: "},
      {{{"stdout", R"([{"version":"1"}])"}}, "Couldn't read the plugin list: missing field `id`"},
      {{{"stdout", "[] x"}}, "Couldn't read the plugin list: "},
  };
  for (const auto& [s, prefix] : bad) {
    scenario(s);
    auto r = call("claude_plugins_list");
    EXPECT_FALSE(r.ok);
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(r.value.get<std::string>().rfind(prefix, 0), 0u) << r.value;
  }
  uninstall();
  for (const char* name : {"claude_plugins_list", "claude_marketplaces_list"}) {
    EXPECT_EQ(call(name).value, "Claude Code is not installed on this computer.");
  }
}

}  // namespace
}  // namespace orvem::claude::testing
