// The hook commands as the page calls them, over the agents' settings files in a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "host/app.h"
#include "modules/agent/hooks.h"
#include "support/fake_webview.h"
#include "support/temp_dir.h"

namespace orvem::agent {
namespace {

// Returns the file's exact bytes, or nullopt when it cannot be opened, so tests can tell a missing
// file from an empty one.
std::optional<std::string> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Keeps the permission bits plus setuid, setgid and sticky, without the file type. stat follows
// links, so for a symlink this is the target's mode.
mode_t mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// lstat does not follow the link, so a dangling link still counts, while a missing path gives
// false.
bool is_link(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Each test gets a fresh temporary home and its own App. HOME points at that home for the test's
// duration, so the agents' settings folders are created and read inside it.
class AgentHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown only restores a HOME that was set before the test.
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::setenv("HOME", home.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  // Sends the command with {"agent": agent} through the caller and requires the reply to be marked
  // done.
  testing::Reply call(const std::string& command, const std::string& agent) {
    auto r = caller.call(command, {{"agent", agent}});
    EXPECT_TRUE(r.done) << command;
    return r;
  }
  // enable/disable: the error text, or none on success.
  std::optional<std::string> run(const std::string& command, const std::string& agent) {
    // A success must carry a null value. An error is returned as its text when it is a string and
    // as dumped JSON otherwise, so a test can compare either against a literal.
    auto r = call(command, agent);
    if (r.ok) {
      EXPECT_TRUE(r.value.is_null()) << r.value.dump();
      return std::nullopt;
    }
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  // A reply that is not a boolean fails the test and counts as false.
  bool status(const std::string& agent) {
    auto r = call("agent_hooks_status", agent);
    EXPECT_TRUE(r.ok && r.value.is_boolean()) << r.value.dump();
    return r.value.is_boolean() && r.value.get<bool>();
  }

  // Members are built in declaration order and destroyed in reverse, so the temporary home
  // outlives the App and caller that use it.
  testing::TempDir home;
  // Only task_workers is set; the other Runtime options keep their defaults.
  host::App app{host::Runtime::Options{.task_workers = 1}};
  testing::Caller caller{app};

 private:
  std::optional<std::string> saved_home_;
};

// The agent must be one of the hook table's names, because find_agent's result is dereferenced
// directly.
std::string own_command(const char* agent, const char* status) {
  return hook_command(*find_agent(agent), status);
}

// The exact text written for codex into a home without ~/.codex: events in the order working,
// attention, finished, two-space indentation, no final new line.
constexpr std::string_view kCodexFresh = R"({
  "hooks": {
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "command": "[ -n \"$ORVEM_TERMINAL\" ] && printf '\\033]777;notify;Orvem;codex;working\\007' > /dev/tty; printf '{}'",
            "type": "command"
          }
        ]
      }
    ],
    "PermissionRequest": [
      {
        "hooks": [
          {
            "command": "[ -n \"$ORVEM_TERMINAL\" ] && printf '\\033]777;notify;Orvem;codex;attention\\007' > /dev/tty; printf '{}'",
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "[ -n \"$ORVEM_TERMINAL\" ] && printf '\\033]777;notify;Orvem;codex;finished\\007' > /dev/tty; printf '{}'",
            "type": "command"
          }
        ]
      }
    ]
  }
})";

// Disabling with no file must create nothing. Enabling makes ~/.codex and writes the exact text, a
// second enable changes nothing, and disabling leaves an empty object rather than deleting the
// file. The other two agents stay disabled throughout.
TEST_F(AgentHooks, CodexInAFreshHomeGetsItsFolderAndExactFileAndDisablesToAnEmptyObject) {
  const std::string path = home / ".codex/hooks.json";
  EXPECT_FALSE(status("codex"));
  EXPECT_EQ(run("agent_disable_hooks", "codex"), std::nullopt);
  EXPECT_FALSE(slurp(path)) << "disabling without a file creates nothing";

  ASSERT_EQ(run("agent_enable_hooks", "codex"), std::nullopt);
  EXPECT_EQ(slurp(path).value_or(""), kCodexFresh);
  // A file this code creates gets 0600; an existing file's mode is kept, as
  // ModeAndLinksOfTheSettingsFileAreKept checks.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(status("codex"));
  EXPECT_FALSE(status("claude"));
  EXPECT_FALSE(status("gemini"));

  ASSERT_EQ(run("agent_enable_hooks", "codex"), std::nullopt);
  EXPECT_EQ(slurp(path).value_or(""), kCodexFresh) << "enabling twice equals enabling once";

  ASSERT_EQ(run("agent_disable_hooks", "codex"), std::nullopt);
  EXPECT_EQ(slurp(path).value_or(""), "{}");
  EXPECT_FALSE(status("codex"));
}

// Enables each agent in turn in the same home. Each settings file must hold exactly three events
// under hooks, in the table's order, each with one entry holding one command hook. Only gemini's
// entries carry the matcher "*". claude's command prints a JSON answer holding the escape sequence
// and ends with "|| true"; the others write the notification, naming the agent, to /dev/tty.
TEST_F(AgentHooks, EachAgentWritesItsOwnEventsAndCommandForm) {
  for (const auto& a : agent_hook_table()) {
    SCOPED_TRACE(std::string(a.name));
    const std::string name(a.name);
    ASSERT_EQ(run("agent_enable_hooks", name), std::nullopt);
    // Built from the table's folder and file names, for example .codex/hooks.json as in the first
    // test.
    const std::string path = home / (std::string(a.folder) + "/" + std::string(a.settings_file));
    // A missing file parses as null and then fails the object check instead of throwing.
    const Json doc = Json::parse(slurp(path).value_or("null"));
    ASSERT_TRUE(doc.is_object());
    const Json& hooks = doc.at("hooks");
    ASSERT_EQ(hooks.size(), 3u);
    size_t i = 0;
    // i walks the table's events alongside hooks, so this relies on the parsed object keeping the
    // file's member order.
    for (auto it = hooks.begin(); it != hooks.end(); ++it, ++i) {
      EXPECT_EQ(it.key(), a.events[i].event);
      ASSERT_EQ(it->size(), 1u);
      const Json& e = it->at(0);
      EXPECT_EQ(e.contains("matcher"), name == "gemini");
      if (name == "gemini") EXPECT_EQ(e["matcher"], "*");
      const std::string cmd = e.at("hooks").at(0).at("command").get<std::string>();
      EXPECT_EQ(e.at("hooks").at(0).at("type"), "command");
      if (name == "claude") {
        EXPECT_EQ(cmd, R"([ -n "$ORVEM_TERMINAL" ] && printf '{"terminalSequence":"\\u001b]777;notify;Orvem;)" +
                           std::string(a.events[i].status) + R"(\\u0007"}' || true)");
      } else {
        // Only the marker with agent name and status, followed by the redirection to /dev/tty, is
        // checked, not the whole command.
        EXPECT_NE(cmd.find("notify;Orvem;" + name + ";" + std::string(a.events[i].status) + "\\007' > /dev/tty"),
                  std::string::npos)
            << cmd;
      }
    }
    EXPECT_TRUE(status(name));
  }
  // claude and gemini share no file; all three stay enabled side by side.
  EXPECT_TRUE(status("claude") && status("codex") && status("gemini"));
}

// One settings-file shape: the file before, then what enabling and disabling must leave.
struct Shape {
  // Shown through SCOPED_TRACE to tell the cases apart.
  const char* name;
  std::optional<std::string> before;  // none: no file
  // Expected content as JSON text after enabling, with "@W", "@A", "@F" for claude's own commands
  // (compared as parsed values, member order included); an error text prefix when enabling must fail.
  std::string after_enable;
  // When true, after_enable is a text the error must contain, besides the file's path.
  bool enable_fails;
  std::string after_disable;  // same; "=before" when disabling must leave the file byte for byte
};

// Replaces each quoted tag, quotes included (tag length plus 2), with claude's command for that
// status encoded as a JSON string. An unquoted "@F" inside other text is left alone.
std::string expand(std::string text) {
  const std::pair<const char*, const char*> subs[] = {{"@W", "working"}, {"@A", "attention"}, {"@F", "finished"}};
  for (const auto& [tag, status] : subs) {
    const std::string cmd = Json(own_command("claude", status)).dump();
    // The search restarts from the start after each replacement; it ends because no inserted
    // command contains a quoted tag.
    for (size_t at; (at = text.find(std::string("\"") + tag + "\"")) != std::string::npos;) {
      text.replace(at, std::string(tag).size() + 2, cmd);
    }
  }
  return text;
}

// claude's three events in the order enabling writes them, with tags in place of the commands.
// Shapes that start with our hooks already present reuse it.
constexpr const char* kOwn = R"({"UserPromptSubmit":[{"hooks":[{"command":"@W","type":"command"}]}],)"
                             R"("Notification":[{"hooks":[{"command":"@A","type":"command"}]}],)"
                             R"("Stop":[{"hooks":[{"command":"@F","type":"command"}]}]})";

// Each shape starts from an absent file, writes its expanded before text, then checks enable, a
// repeated enable and disable. Successful results are compared with the expected JSON dumped at
// indent 2, so content, member order and number forms must match byte for byte.
TEST_F(AgentHooks, SettingsShapesRoundTrip) {
  const std::string own = kOwn;
  // Covers absent, empty and blank files, and other members and other tools' entries, which keep
  // their place while ours are appended after them. Also covers odd entry forms (flat hooks, a
  // lone entry without a list, non-object items), which are kept, and numbers, which must come
  // back as the same value or make the change refuse. Finally, non-object roots or hooks members,
  // invalid JSON and extreme nesting, which are refused.
  const Shape shapes[] = {
      {"missing file", std::nullopt, R"({"hooks":)" + own + "}", false, "{}"},
      {"empty file", "", R"({"hooks":)" + own + "}", false, "{}"},
      {"white space only", " \n\t\r\n", R"({"hooks":)" + own + "}", false, "{}"},
      {"other members keep their order",
       R"j({"model":"opus","permissions":{"allow":["Bash(ls)"]},"alwaysThinkingEnabled":true})j",
       R"j({"model":"opus","permissions":{"allow":["Bash(ls)"]},"alwaysThinkingEnabled":true,"hooks":)j" + own + "}",
       false, R"j({"model":"opus","permissions":{"allow":["Bash(ls)"]},"alwaysThinkingEnabled":true})j"},
      {"another tool's entries stay first, other events untouched",
       R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"audit"}]}],)"
       R"("Stop":[{"hooks":[{"type":"command","command":"say done"}]},{"hooks":[{"type":"command","command":"@F"}]}]},)"
       R"("z":1})",
       R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"audit"}]}],)"
       R"("Stop":[{"hooks":[{"type":"command","command":"say done"}]},{"hooks":[{"command":"@F","type":"command"}]}],)"
       R"("UserPromptSubmit":[{"hooks":[{"command":"@W","type":"command"}]}],)"
       R"("Notification":[{"hooks":[{"command":"@A","type":"command"}]}]},"z":1})",
       false,
       R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"audit"}]}],)"
       R"("Stop":[{"hooks":[{"type":"command","command":"say done"}]}]},"z":1})"},
      {"entries that are not exactly ours stay, in every form",
       R"({"hooks":{"Notification":[{"hooks":[{"type":"command","command":"__orvem_notify attention"}]},)"
       R"({"matcher":"x"},{"hooks":[]},"text",{"hooks":[{"type":"command","command":"printf orvem;notify"}]}],)"
       R"("Stop":{"not":"an array"}}})",
       R"({"hooks":{"Notification":[{"hooks":[{"type":"command","command":"__orvem_notify attention"}]},)"
       R"({"matcher":"x"},{"hooks":[]},"text",{"hooks":[{"type":"command","command":"printf orvem;notify"}]},)"
       R"({"hooks":[{"command":"@A","type":"command"}]}],)"
       R"("Stop":[{"not":"an array"},{"hooks":[{"command":"@F","type":"command"}]}],)"
       R"("UserPromptSubmit":[{"hooks":[{"command":"@W","type":"command"}]}]}})",
       false,
       R"({"hooks":{"Notification":[{"hooks":[{"type":"command","command":"__orvem_notify attention"}]},)"
       R"({"matcher":"x"},{"hooks":[]},"text",{"hooks":[{"type":"command","command":"printf orvem;notify"}]}],)"
       R"("Stop":[{"not":"an array"}]}})"},
      {"the user's command beside one that merely mentions our marker",
       R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"say done"},)"
       R"({"type":"command","command":"echo notify;Orvem;finished >> ~/agent.log"}]}]}})",
       R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"say done"},)"
       R"({"type":"command","command":"echo notify;Orvem;finished >> ~/agent.log"}]},)"
       R"({"hooks":[{"command":"@F","type":"command"}]}],)"
       R"("UserPromptSubmit":[{"hooks":[{"command":"@W","type":"command"}]}],)"
       R"("Notification":[{"hooks":[{"command":"@A","type":"command"}]}]}})",
       false,
       R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"say done"},)"
       R"({"type":"command","command":"echo notify;Orvem;finished >> ~/agent.log"}]}]}})"},
      {"our command inside the user's entry goes, the user's stays",
       R"({"hooks":{"Stop":[{"matcher":"","hooks":[{"type":"command","command":"say done"},)"
       R"({"type":"command","command":"@F"}]}]}})",
       R"({"hooks":{"Stop":[{"matcher":"","hooks":[{"type":"command","command":"say done"}]},)"
       R"({"hooks":[{"command":"@F","type":"command"}]}],)"
       R"("UserPromptSubmit":[{"hooks":[{"command":"@W","type":"command"}]}],)"
       R"("Notification":[{"hooks":[{"command":"@A","type":"command"}]}]}})",
       false,
       R"({"hooks":{"Stop":[{"matcher":"","hooks":[{"type":"command","command":"say done"}]}]}})"},
      {"hooks written flat: the user's stays, ours is replaced",
       R"({"hooks":{"Stop":[{"type":"command","command":"say done","name":"speak"},{"type":"command","command":"@F"}]}})",
       R"({"hooks":{"Stop":[{"type":"command","command":"say done","name":"speak"},)"
       R"({"hooks":[{"command":"@F","type":"command"}]}],)"
       R"("UserPromptSubmit":[{"hooks":[{"command":"@W","type":"command"}]}],)"
       R"("Notification":[{"hooks":[{"command":"@A","type":"command"}]}]}})",
       false, R"({"hooks":{"Stop":[{"type":"command","command":"say done","name":"speak"}]}})"},
      {"one entry given without a list: the user's is kept, ours is replaced in place",
       R"({"hooks":{"Notification":{"matcher":"","hooks":[{"type":"command","command":"notify-send hi"}]},)"
       R"("Stop":{"hooks":[{"type":"command","command":"@F"}]},"PreToolUse":[]}})",
       R"({"hooks":{"Notification":[{"matcher":"","hooks":[{"type":"command","command":"notify-send hi"}]},)"
       R"({"hooks":[{"command":"@A","type":"command"}]}],)"
       R"("Stop":[{"hooks":[{"command":"@F","type":"command"}]}],"PreToolUse":[],)"
       R"("UserPromptSubmit":[{"hooks":[{"command":"@W","type":"command"}]}]}})",
       false,
       R"({"hooks":{"Notification":[{"matcher":"","hooks":[{"type":"command","command":"notify-send hi"}]}],)"
       R"("PreToolUse":[]}})"},
      {"numbers that are written back as they were",
       R"({"a":1.50,"b":1e2,"c":-0.0,"d":18446744073709551615,"e":-9223372036854775808,"f":0.1,"g":2.5E-3})",
       R"({"a":1.5,"b":100.0,"c":-0.0,"d":18446744073709551615,"e":-9223372036854775808,"f":0.1,"g":0.0025,)"
       R"("hooks":)" + own + "}",
       false, R"({"a":1.5,"b":100.0,"c":-0.0,"d":18446744073709551615,"e":-9223372036854775808,"f":0.1,"g":0.0025})"},
      // A rewrite would change these; the user's file stays as it is, with a clear error. Disabling
      // has nothing of ours to remove there and leaves the file alone.
      {"an integer beyond 64 bits", R"({"id":12345678901234567890123})",
       "holds the number 12345678901234567890123, which would not be written back exactly; refusing", true,
       "=before"},
      {"more digits than a double holds", R"({"ratio":0.10000000000000000001})",
       "holds the number 0.10000000000000000001, which would not be written back exactly; refusing", true,
       "=before"},
      {"a magnitude no double holds, beside our hooks", R"({"limit":1e400,"hooks":)" + own + "}",
       "holds the number 1e400, which would not be written back exactly; refusing", true,
       "holds the number 1e400, which would not be written back exactly; refusing"},
      {"a number too small for a double, beside our hooks", R"({"hooks":)" + own + R"(,"eps":[1e-400]})",
       "holds the number 1e-400, which would not be written back exactly; refusing", true,
       "holds the number 1e-400, which would not be written back exactly; refusing"},
      {"hooks that is not an object is refused", R"({"hooks":[1,2],"a":null})",
       "\"hooks\" member is not an object; refusing to overwrite", true, "=before"},
      {"not JSON", "{\"model\": \"opus\",\n", "is not valid JSON (", true, "is not valid JSON ("},
      {"root is an array", "[1, 2]\n", "does not hold a JSON object; refusing to overwrite", true, "=before"},
      {"root is a text", "\"hooks\"", "does not hold a JSON object; refusing to overwrite", true, "=before"},
      // Rewriting recurses once per level: deep enough, that would overflow the stack.
      {"nested beyond any settings file", "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}",
       "nests deeper than 512", true, "nests deeper than 512"},
  };
  const std::string path = home / ".claude/settings.json";
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    ::unlink(path.c_str());
    // Expanded once and kept for the byte-for-byte checks on refused or untouched files; absent
    // stays absent.
    const std::optional<std::string> before = s.before ? std::optional(expand(*s.before)) : std::nullopt;
    if (before) home.write(".claude/settings.json", *before);

    // "=before" means success with the file left exactly as it was. A failure must name the file,
    // contain want and leave the file alone. Any other success must leave want, expanded and
    // dumped at indent 2.
    auto check = [&](const std::string& want, bool fails, const std::optional<std::string>& got) {
      if (want == "=before") {
        EXPECT_EQ(got, std::nullopt);
        EXPECT_EQ(slurp(path), before);
      } else if (fails) {
        ASSERT_TRUE(got.has_value());
        EXPECT_NE(got->find(path), std::string::npos) << *got;
        EXPECT_NE(got->find(want), std::string::npos) << *got;
        EXPECT_EQ(slurp(path), before) << "a refused file is left byte for byte";
      } else {
        ASSERT_EQ(got, std::nullopt);
        const std::string text = slurp(path).value_or("");
        // Parsing and re-dumping the expected text gives the exact bytes the command writes, for
        // example 1e2 as 100.0 and 2.5E-3 as 0.0025.
        EXPECT_EQ(text, Json::parse(expand(want)).dump(2));
      }
    };
    check(s.after_enable, s.enable_fails, run("agent_enable_hooks", "claude"));
    // A refused enable is not repeated; a successful one must be idempotent.
    if (!s.enable_fails) {
      EXPECT_TRUE(status("claude"));
      const std::string once = slurp(path).value_or("");
      ASSERT_EQ(run("agent_enable_hooks", "claude"), std::nullopt);
      EXPECT_EQ(slurp(path).value_or(""), once) << "enabling twice equals enabling once";
    }
    // Disabling must fail when after_disable is neither "=before" nor JSON text starting with '{';
    // every error prefix used above starts with another character.
    const bool disable_fails = s.after_disable != "=before" && s.after_disable.front() != '{';
    check(s.after_disable, disable_fails, run("agent_disable_hooks", "claude"));
    if (!disable_fails) {
      EXPECT_FALSE(status("claude"));
    }
  }
}

// gemini's hooks object holds the switches "enabled" and "disabled" beside its event lists.
// Enabling must keep them and append its own command as the third AfterAgent entry, after the
// user's flat hook and the pasted claude command. Disabling must give back the original content.
TEST_F(AgentHooks, GeminiSwitchesAndOtherAgentsCommandsStay) {
  // gemini keeps switches beside its events; a claude command pasted into gemini's file is not
  // gemini's own command, so it stays too.
  const std::string claude_cmd = Json(own_command("claude", "finished")).dump();
  const std::string before = R"({"hooks":{"enabled":true,"disabled":["speak"],"AfterAgent":[)"
                             R"({"type":"command","command":"say done","name":"speak"},)"
                             R"({"hooks":[{"type":"command","command":)" + claude_cmd + R"(}]}]}})";
  home.write(".gemini/settings.json", before);
  ASSERT_EQ(run("agent_enable_hooks", "gemini"), std::nullopt);
  const Json doc = Json::parse(slurp(home / ".gemini/settings.json").value_or("null"));
  const Json& hooks = doc.at("hooks");
  EXPECT_EQ(hooks.at("enabled"), true);
  EXPECT_EQ(hooks.at("disabled"), Json::parse(R"(["speak"])"));
  ASSERT_EQ(hooks.at("AfterAgent").size(), 3u);
  EXPECT_EQ(hooks.at("AfterAgent")[2].at("hooks")[0].at("command"), own_command("gemini", "finished"));
  ASSERT_EQ(run("agent_disable_hooks", "gemini"), std::nullopt);
  // Compared with before re-dumped at indent 2, because the rewrite pretty-prints the file even
  // when it only removes what it added.
  EXPECT_EQ(slurp(home / ".gemini/settings.json").value_or(""), Json::parse(before).dump(2));
}

// An existing file keeps its 0640 instead of the 0600 a new file gets. A symlinked settings file
// is written through to its target, keeping both the link and the target's mode. A dangling link
// is neither replaced nor followed to create its target.
TEST_F(AgentHooks, ModeAndLinksOfTheSettingsFileAreKept) {
  home.write(".claude/settings.json", R"({"model":"opus"})");
  const std::string path = home / ".claude/settings.json";
  ::chmod(path.c_str(), 0640);
  ASSERT_EQ(run("agent_enable_hooks", "claude"), std::nullopt);
  EXPECT_EQ(mode_of(path), 0640u);
  ASSERT_EQ(run("agent_disable_hooks", "claude"), std::nullopt);
  EXPECT_EQ(mode_of(path), 0640u);

  // A dotfiles setup: ~/.gemini/settings.json is a link into a managed folder.
  const std::string target = home.write("dotfiles/gemini.json", R"({"theme":"dark"})");
  ::chmod(target.c_str(), 0600);
  home.mkdir(".gemini");
  const std::string link = home.symlink("../dotfiles/gemini.json", ".gemini/settings.json");
  ASSERT_EQ(run("agent_enable_hooks", "gemini"), std::nullopt);
  EXPECT_TRUE(is_link(link)) << "the link stays a link";
  EXPECT_TRUE(status("gemini"));
  const Json doc = Json::parse(slurp(target).value_or("null"));
  // The user's first member must still come first after enabling.
  EXPECT_EQ(doc.begin().key(), "theme");
  EXPECT_EQ(doc.at("hooks").size(), 3u);
  EXPECT_EQ(mode_of(target), 0600u);
  ASSERT_EQ(run("agent_disable_hooks", "gemini"), std::nullopt);
  EXPECT_TRUE(is_link(link));
  // After disabling, the target holds the original object in the rewrite's two-space form with no
  // final newline.
  EXPECT_EQ(slurp(target).value_or(""), "{\n  \"theme\": \"dark\"\n}");

  // A link whose target is gone is not replaced by a file of ours, nor written through.
  home.mkdir(".codex");
  const std::string dangling = home.symlink("../dotfiles/codex-hooks.json", ".codex/hooks.json");
  const auto e = run("agent_enable_hooks", "codex");
  ASSERT_TRUE(e.has_value());
  // The error names the link path, not its target, with the OS error text and number.
  EXPECT_EQ(*e, "write " + dangling + ": No such file or directory (os error 2)");
  // Disabling with nothing of ours to remove succeeds and leaves the link as it is.
  EXPECT_EQ(run("agent_disable_hooks", "codex"), std::nullopt);
  EXPECT_TRUE(is_link(dangling));
  // The link's target must still not exist afterwards.
  EXPECT_FALSE(slurp(home / "dotfiles/codex-hooks.json"));

  // Nothing is left behind in any folder but the files themselves.
  for (const char* dir : {".claude", "dotfiles", ".gemini", ".codex"}) {
    // Each folder must hold only its one settings file or link, so no temporary file from the
    // rewrites above stays behind.
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(home / dir)) {
      (void)e;
      ++n;
    }
    EXPECT_EQ(n, 1u) << dir;
  }
}

// Agent names match exactly, so "Claude" is unknown. Argument errors come from the command layer
// with their own wording, and file errors name the operation and the path.
TEST_F(AgentHooks, FailuresAndUnknownNames) {
  EXPECT_EQ(run("agent_enable_hooks", "Claude"), "unknown agent Claude");
  EXPECT_EQ(run("agent_disable_hooks", "cursor"), "unknown agent cursor");
  EXPECT_FALSE(status("Claude"));

  // Json::object() sends no agent key at all; the reply's value is the error text.
  auto r = caller.call("agent_enable_hooks", Json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "invalid args `agent` for command `agent_enable_hooks`: command agent_enable_hooks missing "
                     "required key agent");
  // An integer where a string is expected is rejected, naming its type and value.
  r = caller.call("agent_hooks_status", {{"agent", 1}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "invalid args `agent` for command `agent_hooks_status`: invalid type: integer `1`, expected a string");

  // ~/.codex is a file: its folder cannot be made.
  home.write(".codex", "");
  // With ~/.codex a plain file, creating the folder fails with ENOTDIR.
  EXPECT_EQ(run("agent_enable_hooks", "codex"), "create " + (home / ".codex") + ": Not a directory (os error 20)");

  // The settings path is a folder, or holds text that is not UTF-8.
  home.mkdir(".gemini/settings.json");
  // A folder in place of the settings file is a read error, and status then reports false.
  EXPECT_EQ(run("agent_enable_hooks", "gemini"), "read " + (home / ".gemini/settings.json") + ": is a directory");
  EXPECT_FALSE(status("gemini"));
  // The 0xff byte makes the text invalid UTF-8; the check applies when disabling too.
  home.write(".claude/settings.json", "{\"a\":\"\xff\"}");
  EXPECT_EQ(run("agent_disable_hooks", "claude"),
            "read " + (home / ".claude/settings.json") + ": stream did not contain valid UTF-8");

  // Settings files are small; a huge one is not read on the main thread.
  home.write(".claude/settings.json", "{\"a\":\"" + std::string(kMaxSettingsBytes, 'x') + "\"}");
  // The file is kMaxSettingsBytes of x's plus 8 bytes of JSON around them, so it is just over the
  // limit.
  EXPECT_EQ(run("agent_enable_hooks", "claude"), "read " + (home / ".claude/settings.json") + ": file too large");

  // A folder that refuses new files: the write fails and the old file stays.
  home.write(".claude/settings.json", "{}");
  ::chmod((home / ".claude").c_str(), 0500);
  if (::access((home / ".claude").c_str(), W_OK) != 0) {  // root writes anyway
    // The rewrite first makes a temporary file in the same folder, so a folder without write
    // permission fails before the settings file is touched.
    const auto e = run("agent_enable_hooks", "claude");
    ASSERT_TRUE(e.has_value());
    // The temporary file is what could not be made.
    EXPECT_TRUE(e->starts_with("write " + (home / ".claude/.tmp"))) << *e;
    EXPECT_TRUE(e->ends_with(": Permission denied (os error 13)")) << *e;
    EXPECT_EQ(slurp(home / ".claude/settings.json"), "{}");
  }
  ::chmod((home / ".claude").c_str(), 0700);
}

// Status searches the raw text for the agent's own markers without parsing it. codex needs all
// three of notify;Orvem;codex; with working, attention and finished: markers without the agent's
// name, or only two of them, do not count, while all three inside invalid JSON do.
TEST_F(AgentHooks, StatusIsAPlainTestForEveryMarkerOfTheAgent) {
  // claude's markers name no agent, so they do not count for codex.
  home.write(".codex/hooks.json", "notify;Orvem;working notify;Orvem;attention notify;Orvem;finished");
  EXPECT_FALSE(status("codex"));
  home.write(".codex/hooks.json", "notify;Orvem;codex;working notify;Orvem;codex;attention");
  EXPECT_FALSE(status("codex"));
  home.write(".codex/hooks.json",
             "not json: notify;Orvem;codex;working notify;Orvem;codex;attention notify;Orvem;codex;finished");
  EXPECT_TRUE(status("codex"));
}

}  // namespace
}  // namespace orvem::agent
