// The shell-integration files in Debian's zsh, bash and fish, started as a terminal starts them.
#include <fstream>
#include <thread>

#include "core/process.h"
#include "modules/pty/integration_scripts.h"
#include "pty_fixture.h"

namespace orvem::pty::testing {
namespace {

// Each shell is started from a fixed absolute path, so every test here needs that shell installed
// at exactly this place.
const char* const kZshPath = "/usr/bin/zsh";
const char* const kBashPath = "/usr/bin/bash";
const char* const kFishPath = "/usr/bin/fish";

std::string seven(const std::string& path) { return "7;file://" + host_name() + path; }

// The text between the last prompt-start mark and the prompt-end mark that follows it.
std::string last_prompt_text(const Term& t, const std::string& out) {
  // The marks are searched in their full framed form for this terminal, so prompt text that
  // happens to contain "133;A" does not match.
  const std::string a = mark(t, "133;A"), b = mark(t, "133;B");
  // The search starts from the end, so only the newest prompt counts and earlier prompts in the
  // output are skipped.
  const size_t at = out.rfind(a);
  // An empty result means no prompt has started yet; count_lf then gives 0, so a polling wait
  // simply tries again.
  if (at == std::string::npos) return {};
  const size_t end = out.find(b, at);
  // A prompt whose end mark has not arrived yet also gives an empty result rather than a partial
  // text.
  if (end == std::string::npos) return {};
  // The slice starts after the start mark and stops before the end mark, so neither mark is
  // counted in it.
  return out.substr(at + a.size(), end - at - a.size());
}

// Counts only '\n' bytes, never "\r", and is used to measure how many rows a prompt takes in block
// mode.
size_t count_lf(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

// Each script is parsed without being run: zsh and bash take "-n" and fish takes "--no-execute",
// followed by the script's file.
TEST_F(PtyTest, ScriptsPassTheShellsOwnSyntaxCheck) {
  struct Check {
    const char* shell;
    std::vector<std::string> args;
    std::string_view text;
  };
  const Check checks[] = {
      {kZshPath, {"-n"}, kZshenv}, {kZshPath, {"-n"}, kZprofile}, {kZshPath, {"-n"}, kZshrc},
      {kZshPath, {"-n"}, kZlogin}, {kBashPath, {"-n"}, kBashrc},  {kFishPath, {"--no-execute"}, pty::kFish},
  };
  for (const auto& c : checks) {
    // Every script is written to the same file name, each one replacing the one before.
    const std::string file = home_dir().write("check", std::string(c.text));
    proc::SpawnOptions o;
    o.program = c.shell;
    o.args = c.args;
    o.args.push_back(file);
    auto r = proc::run(o, {});
    // This assertion only checks that the shell could be started; whether the script parsed is
    // checked on the exit status below.
    ASSERT_TRUE(r) << r.error();
    // The message names the shell, its error output and the first 40 characters of the script, so
    // a failure shows which script broke.
    EXPECT_TRUE(r->status.success()) << c.shell << ": " << r->stderr_bytes << "\n" << c.text.substr(0, 40);
  }
}

// ---- zsh ----

TEST_F(PtyTest, ZshMarksAroundEachPrompt) {
  // A directory with a space and a two-byte character checks the encoding in the working-directory
  // mark: the space becomes %20 and the bytes c3 a9 become %C3%A9.
  home_dir().mkdir("a b/\xc3\xa9");
  Term t = open({{"shell", kZshPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2)) << output(t);
  // The list is compared only after the prompt-end mark arrives; earlier, the list would still
  // lack its final "133;B".
  ASSERT_TRUE(wait_for_output(t, mark(t, "133;B")));
  // The file's own group, then the first prompt's: no user files, so the status is 0.
  EXPECT_EQ(integration_marks(marks(t)),
            (std::vector<std::string>{"133;D;0", seven(home()), "133;A", "133;D;0", seven(home()), "133;A", "133;B"}));

  // In zsh the command mark carries the typed line exactly, the status mark carries the subshell's
  // 7, and the new directory follows before the next prompt starts.
  ASSERT_TRUE(run(t, "cd 'a b/\xc3\xa9'; (exit 7)"));
  EXPECT_EQ(last_command_marks(integration_marks(marks(t))),
            (std::vector<std::string>{"133;C;cd 'a b/\xc3\xa9'; (exit 7)", "133;D;7", seven(home() + "/a%20b/%C3%A9"),
                                      "133;A"}));
  ASSERT_TRUE(wait_for_output(t, mark(t, "133;A") + "\r")) << output(t);  // some prompt text follows
  // The terminal's exit code must be the shell's own exit status, 3, and not a status from the
  // integration.
  EXPECT_TRUE(write(t, "exit 3\n").ok);
  ASSERT_TRUE(wait_for_exit(t));
  EXPECT_EQ(exit_code(t), 3);
}

TEST_F(PtyTest, ZshCommandLineMarkIsOneLineAndCutAt256Characters) {
  Term t = open({{"shell", kZshPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  // A line feed inside quotes, and a tab typed literally (Ctrl-V Tab).
  ASSERT_TRUE(run(t, "echo 'a\nb\x16\tc'"));
  // ": " is a command that does nothing. With 300 é the line has 302 characters in 604 bytes; the
  // expected mark keeps 256 characters, ": " plus 254 é, so the cut counts characters and never
  // splits a two-byte character.
  std::string line = ": ";
  for (int i = 0; i < 300; ++i) line += "\xc3\xa9";  // é: 2 bytes, 1 character
  ASSERT_TRUE(run(t, line));
  std::vector<std::string> cs;
  for (const auto& m : marks(t)) {
    if (m.starts_with("133;C")) cs.push_back(m);
  }
  // Exactly one command mark per typed command; a third one would mean something else reported
  // itself as a command.
  ASSERT_EQ(cs.size(), 2u) << output(t);
  EXPECT_EQ(cs[0], "133;C;echo 'a b c'");
  std::string want = "133;C;: ";
  for (int i = 0; i < 254; ++i) want += "\xc3\xa9";
  EXPECT_EQ(cs[1], want);
}

TEST_F(PtyTest, ZshRealStatusDespiteAUserPrecmdAndTheUsersPromptStays) {
  // A precmd that rebuilds PS1 at every prompt, as prompt frameworks do, and changes $?.
  home_dir().write(".zshrc", "setopt prompt_subst\nprecmd() { PS1='user[%?]%# '; false; }\n");
  Term t = open({{"shell", kZshPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(run(t, "(exit 3)"));
  // The user's prompt must show 3, the command's status, even though the precmd's own "false" ran
  // before the prompt was drawn.
  ASSERT_TRUE(wait_for_output(t, mark(t, "133;B") + "user[3]"));
  // The first integration mark after the command is its status mark, which must carry 3 and not
  // the precmd's failure.
  EXPECT_EQ(marks_after_last(integration_marks(marks(t)), "133;C;(exit 3)").front(), "133;D;3");
}

TEST_F(PtyTest, ZshLoadsTheUsersFilesFromTheirOwnZdotdir) {
  // A .zshenv that moves ZDOTDIR, as many setups do; the other files live there and look themselves
  // up through ZDOTDIR.
  home_dir().write(".zshenv", "export ZDOTDIR=$HOME/zdot\necho env-ran\n");
  home_dir().write("zdot/.zprofile", "echo profile-from-$ZDOTDIR\n");
  home_dir().write("zdot/.zshrc", "source ${ZDOTDIR:-$HOME}/aliases.zsh\n");
  home_dir().write("zdot/aliases.zsh", "alias hello='echo hello-from-alias'\n");
  home_dir().write("zdot/.zlogin", "echo login-ran\n");
  // The home .zshrc must be skipped once ZDOTDIR moves; its "WRONG" text is checked for below.
  home_dir().write(".zshrc", "echo WRONG-home-zshrc\n");
  Term t = open({{"shell", kZshPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2)) << output(t);
  ASSERT_TRUE(run(t, "hello"));
  const std::string out = output(t);
  EXPECT_NE(out.find("env-ran"), std::string::npos);
  // $ZDOTDIR must already point into zdot when .zprofile runs.
  EXPECT_NE(out.find("profile-from-" + home() + "/zdot"), std::string::npos);
  EXPECT_NE(out.find("login-ran"), std::string::npos);
  EXPECT_NE(out.find("hello-from-alias"), std::string::npos);
  EXPECT_EQ(out.find("WRONG"), std::string::npos);
  EXPECT_GE(count_marks(t, "133;C;hello"), 1u);

  // A zsh started inside finds the same files (and, without the key, writes unkeyed marks).
  const auto inner_prompts = [&] { return count_marks(t, "unkeyed:133;A"); };
  ASSERT_TRUE(write(t, "zsh\n").ok);
  // Twenty seconds are allowed because the inner zsh reads the whole chain of files again before
  // its first prompt.
  ASSERT_TRUE(page().wait_until([&] { return inner_prompts() >= 2; }, 20s)) << output(t);
  ASSERT_TRUE(write(t, "hello\n").ok);
  // A third unkeyed prompt-start means the inner shell has finished running "hello".
  ASSERT_TRUE(page().wait_until([&] { return inner_prompts() >= 3; }, 20s)) << output(t);
  const std::string nested = output(t);
  // The alias output is counted in the whole output. Two means both the outer and the inner shell
  // found the alias through the moved ZDOTDIR.
  size_t hellos = 0;
  for (size_t at = nested.find("hello-from-alias"); at != std::string::npos;
       at = nested.find("hello-from-alias", at + 1)) {
    ++hellos;
  }
  EXPECT_EQ(hellos, 2u);
}

TEST_F(PtyTest, ZshReadingTheFilesAgainInstallsNoSecondHook) {
  home_dir().write(".zshrc", "echo user-zshrc-read\n");
  Term t = open({{"shell", kZshPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  // The user's file and the integration's file are sourced again; a hook added twice would show up
  // as a doubled mark below.
  ASSERT_TRUE(run(t, "source ~/.zshrc; source $ZDOTDIR/.zshrc"));
  // grep -c prints how many hook entries contain "_orvem_"; the check below expects 2, one in each
  // list.
  ASSERT_TRUE(run(t, "print -l $precmd_functions $preexec_functions | grep -c _orvem_"));
  ASSERT_TRUE(run(t, "true"));
  const std::string out = output(t);
  // Read at start, then twice by the command: the user's file is read each time.
  size_t reads = 0;
  // The "\r\n" restricts the match to lines the file printed. The expected 3 are one read at start
  // and one for each "source" in the command, so the integration's file still reads the user's
  // file each time.
  for (size_t at = out.find("user-zshrc-read\r\n"); at != std::string::npos;
       at = out.find("user-zshrc-read\r\n", at + 1)) {
    ++reads;
  }
  EXPECT_EQ(reads, 3u) << ::testing::PrintToString(out);
  EXPECT_NE(out.find(kSt + "2\r\n"), std::string::npos) << "one precmd and one preexec hook";
  // One D and one C per command.
  const auto after = marks_after_last(integration_marks(marks(t)), "133;C;true");
  // A doubled precmd hook would write two status marks after the last command.
  EXPECT_EQ(std::count(after.begin(), after.end(), "133;D;0"), 1);
  // Likewise, a doubled preexec hook would write the command mark twice.
  EXPECT_EQ(count_marks(t, "133;C;true"), 1u);
}

TEST_F(PtyTest, ZshStartedInsideInstallsItsOwnHooksButHasNoKey) {
  Term t = open({{"shell", kZshPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(write(t, "zsh\n").ok);
  // The inner shell's file group and its first prompt: its marks are its own, and carry no key.
  ASSERT_TRUE(page().wait_until([&] { return count_marks(t, "unkeyed:133;A") >= 2; }, 20s)) << output(t);
  ASSERT_TRUE(write(t, "(exit 4)\n").ok);
  ASSERT_TRUE(page().wait_until([&] { return count_marks(t, "unkeyed:133;A") >= 3; }, 20s)) << output(t);
  // The inner shell's command mark is reported as "unkeyed:", so the lookup uses that form.
  const auto after = marks_after_last(integration_marks(marks(t)), "unkeyed:133;C;(exit 4)");
  // Checked first because front() on an empty vector is undefined.
  ASSERT_FALSE(after.empty()) << ::testing::PrintToString(marks(t));
  EXPECT_EQ(after.front(), "unkeyed:133;D;4");
}

TEST_F(PtyTest, ZshBlockMode) {
  Term t = open({{"shell", kZshPath}, {"blocks", true}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(wait_for_output(t, mark(t, "133;B")));
  // In block mode the shell clears the screen and homes the cursor when it starts, before its
  // first prompt.
  const std::string clear = kEsc + "[2J" + kEsc + "[H";
  EXPECT_NE(output(t).find(clear), std::string::npos);
  // The first prompt occupies one row, so there is one line feed between its start and end marks.
  EXPECT_EQ(count_lf(last_prompt_text(t, output(t))), 1u) << last_prompt_text(t, output(t));

  ASSERT_TRUE(run(t, "echo one"));
  ASSERT_TRUE(wait_for_output(t, "one\r\n"));
  // After a command, the prompt text in zsh holds three line feeds. This is polled because the
  // prompt arrives after the command's output.
  ASSERT_TRUE(page().wait_until([&] { return count_lf(last_prompt_text(t, output(t))) == 3; }))
      << last_prompt_text(t, output(t));

  // "clear" empties the screen at the next prompt, which again has one row.
  ASSERT_TRUE(run(t, "clear"));
  ASSERT_TRUE(page().wait_until([&] { return count_lf(last_prompt_text(t, output(t))) == 1; }))
      << last_prompt_text(t, output(t));
  // Slicing from the last "clear" command mark keeps the clear sequence printed at startup from
  // matching.
  const std::string after_clear = output(t).substr(output(t).rfind(mark(t, "133;C;clear")));
  // The order matters: the status mark and the directory mark come first, then the clear sequence,
  // then the next prompt's start, so the clear happens between the command's end and the new
  // prompt.
  EXPECT_NE(after_clear.find(mark(t, "133;D;0") + mark(t, seven(home())) + clear + mark(t, "133;A")), std::string::npos)
      << after_clear;
  // "clear;" followed directly by more is an ordinary command.
  ASSERT_TRUE(run(t, "clear;echo two"));
  // Three line feeds show that no clear happened for this command.
  ASSERT_TRUE(page().wait_until([&] { return count_lf(last_prompt_text(t, output(t))) == 3; }));
}

// ---- bash ----

TEST_F(PtyTest, BashMarksAroundEachPrompt) {
  home_dir().mkdir("a b/\xc3\xa9");
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(wait_for_output(t, mark(t, "133;B")));
  EXPECT_EQ(integration_marks(marks(t)),
            (std::vector<std::string>{"133;D;0", seven(home()), "133;A", "133;D;0", seven(home()), "133;A", "133;B"}));
  ASSERT_TRUE(run(t, "cd 'a b/\xc3\xa9'; (exit 7)"));
  EXPECT_EQ(last_command_marks(integration_marks(marks(t))),
            (std::vector<std::string>{"133;C", "133;D;7", seven(home() + "/a%20b/%C3%A9"), "133;A"}));
}

TEST_F(PtyTest, BashKeepsTheUsersPromptCommandPromptAndStatus) {
  // PROMPT_COMMAND prints the $? it sees and then runs false, so both the user's status view and
  // the integration's status are tested.
  home_dir().write(".bashrc", "PS1='user[$?]\\$ '\nPROMPT_COMMAND='echo \"pc=$?\"; false'\n");
  home_dir().write(".profile", "echo profile-read\n");
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(run(t, "(exit 3)"));
  ASSERT_TRUE(wait_for_output(t, mark(t, "133;B") + "user[3]"));
  const std::string out = output(t);
  EXPECT_NE(out.find("profile-read"), std::string::npos);
  // "pc=3" shows the user's PROMPT_COMMAND still sees the command's status, not a status set by
  // the integration's hook.
  EXPECT_NE(out.find("pc=3"), std::string::npos) << out;
  // The status mark reports 3 despite PROMPT_COMMAND ending with false.
  EXPECT_EQ(marks_after_last(integration_marks(marks(t)), "133;C").front(), "133;D;3");
}

TEST_F(PtyTest, BashReadingTheFilesAgainInstallsNoSecondHook) {
  home_dir().write(".bashrc", "echo user-bashrc-read\n");
  Term t = open({{"shell", kBashPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  // The integration's bash file is read from this path under the test HOME.
  const std::string rc = home() + "/.cache/orvem/shell-integration/bash/bashrc";
  ASSERT_TRUE(run(t, "source ~/.bashrc; source " + rc + "; echo \"[$PROMPT_COMMAND]\""));
  ASSERT_TRUE(run(t, "true"));
  const std::string out = output(t);
  // Bracketing the value shows PROMPT_COMMAND is exactly the one hook; a second install would make
  // it longer.
  EXPECT_NE(out.find("[_orvem_precmd]"), std::string::npos) << out;
  const auto after = marks_after_last(integration_marks(marks(t)), "133;B");
  // After the last prompt's end no command mark appears, so running the prompt hooks is not itself
  // reported as a command.
  EXPECT_EQ(std::count(after.begin(), after.end(), "133;C"), 0);
  const auto last = marks_after_last(integration_marks(marks(t)), "133;C");
  // Exactly one status mark after the last command; a doubled hook would write two.
  EXPECT_EQ(std::count(last.begin(), last.end(), "133;D;0"), 1) << ::testing::PrintToString(last);
}

TEST_F(PtyTest, BashBlockMode) {
  Term t = open({{"shell", kBashPath}, {"blocks", true}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  ASSERT_TRUE(wait_for_output(t, mark(t, "133;B")));
  EXPECT_EQ(count_lf(last_prompt_text(t, output(t))), 1u);
  ASSERT_TRUE(run(t, "echo one"));
  // In bash, a prompt after a command holds two line feeds, against three in zsh.
  ASSERT_TRUE(page().wait_until([&] { return count_lf(last_prompt_text(t, output(t))) == 2; }))
      << last_prompt_text(t, output(t));
}

// ---- fish ----

TEST_F(PtyTest, FishMarksAroundEachPrompt) {
  home_dir().mkdir("a b/\xc3\xa9");
  Term t = open({{"shell", kFishPath}});
  // Fish announces one prompt before the first command can be typed, where zsh and bash announce
  // two.
  ASSERT_TRUE(wait_for_prompts(t, 1));
  ASSERT_TRUE(wait_for_output(t, mark(t, "133;B")));
  EXPECT_EQ(integration_marks(marks(t)), (std::vector<std::string>{"133;D;0", seven(home()), "133;A", "133;B"}));
  // "false" makes fish's status 1, which the status mark must carry.
  ASSERT_TRUE(run(t, "cd 'a b/\xc3\xa9'; false"));
  EXPECT_EQ(last_command_marks(integration_marks(marks(t))),
            (std::vector<std::string>{"133;C;cd 'a b/\xc3\xa9'; false", "133;D;1", seven(home() + "/a%20b/%C3%A9"),
                                      "133;A"}));
  // A line feed in the command line becomes a space; 300 characters are cut to 256.
  ASSERT_TRUE(run(t, "echo 'x\ny'"));
  EXPECT_EQ(count_marks(t, "133;C;echo 'x y'"), 1u);
  // "true " plus 295 é is 300 characters. The expected mark keeps 256 of them: "true " plus 251 é.
  std::string line = "true ";
  for (int i = 0; i < 295; ++i) line += "\xc3\xa9";
  ASSERT_TRUE(run(t, line));
  std::string want = "133;C;true ";
  for (int i = 0; i < 251; ++i) want += "\xc3\xa9";
  EXPECT_EQ(count_marks(t, want), 1u);
}

TEST_F(PtyTest, FishWrapsThePromptOfConfigFishAndRestoresTheStatus) {
  home_dir().write(".config/fish/config.fish",
                   "function fish_prompt\n  echo -n \"framework[$status]> \"\nend\nfunction fish_greeting\n  echo "
                   "hi-greeting\nend\n");
  Term t = open({{"shell", kFishPath}});
  ASSERT_TRUE(wait_for_prompts(t, 1));
  ASSERT_TRUE(run(t, "false"));
  // The user's fish_prompt still draws, directly before the prompt-end mark, and its $status reads
  // 1 from "false" and not a status left by the wrapper.
  ASSERT_TRUE(wait_for_output(t, "framework[1]> " + mark(t, "133;B"))) << ::testing::PrintToString(output(t));
  EXPECT_NE(output(t).find("hi-greeting"), std::string::npos) << "a greeting from config.fish stays";
}

TEST_F(PtyTest, FishReadingTheSnippetAgainInstallsNoSecondHook) {
  Term t = open({{"shell", kFishPath}});
  ASSERT_TRUE(wait_for_prompts(t, 1));
  // The snippet is sourced and the installer run a second time; afterwards one command must still
  // give one command mark and one status mark.
  ASSERT_TRUE(run(t, "source ~/.config/fish/conf.d/orvem.fish; __orvem_install_prompt"));
  ASSERT_TRUE(run(t, "true"));
  EXPECT_EQ(count_marks(t, "133;C;true"), 1u);
  const auto after = marks_after_last(integration_marks(marks(t)), "133;C;true");
  EXPECT_EQ(std::count(after.begin(), after.end(), "133;D;0"), 1);
}

TEST_F(PtyTest, FishBlockMode) {
  Term t = open({{"shell", kFishPath}, {"blocks", true}});
  ASSERT_TRUE(wait_for_prompts(t, 1));
  ASSERT_TRUE(wait_for_output(t, mark(t, "133;B")));
  EXPECT_EQ(count_lf(last_prompt_text(t, output(t))), 1u);
  ASSERT_TRUE(run(t, "echo one"));
  ASSERT_TRUE(page().wait_until([&] { return count_lf(last_prompt_text(t, output(t))) == 2; }))
      << last_prompt_text(t, output(t));
}

TEST_F(PtyTest, FishStartedOutsideTheTerminalChangesNothing) {
  // What a fish shows of its greeting and prompt functions, in a given HOME.
  const auto probe = [&](const std::string& home_path) {
    proc::SpawnOptions o;
    o.program = kFishPath;
    o.args = {
        "-c",
        "set -q __ORVEM_HOOKS_LOADED; and echo HOOKS-LOADED; functions -q __orvem_install_prompt; and echo INSTALLER; "
        "functions fish_greeting; functions fish_prompt"};
    // The environment is replaced completely with only HOME, PATH and TERM, so no variable of the
    // test process reaches this fish.
    std::vector<std::string> env{"HOME=" + home_path, "PATH=/usr/bin:/bin", "TERM=xterm-256color"};
    o.env = env;
    proc::RunOptions ro;
    ro.timeout = std::chrono::seconds(20);
    auto r = proc::run(o, ro);
    EXPECT_TRUE(r && r->status.success());
    // On a failed run an empty string is returned, which the expectation above has already
    // flagged.
    return r ? r->stdout_bytes : std::string();
  };
  orvem::testing::TempDir plain;
  // The snippet goes into conf.d under the test HOME, where fish reads it at startup.
  home_dir().write(".config/fish/conf.d/orvem.fish", std::string(pty::kFish));
  const std::string with = probe(home()), without = probe(plain.path());
  EXPECT_EQ(with.find("HOOKS-LOADED"), std::string::npos);
  EXPECT_EQ(with.find("INSTALLER"), std::string::npos);
  // The output must match that of a HOME without the snippet, so the snippet changes neither
  // function.
  EXPECT_EQ(with, without);
}

// ---- agents ----

TEST_F(PtyTest, HookStylePrintfAndCommandLinesProduceAgentSignals) {
  Term t = open({{"shell", kZshPath}});
  ASSERT_TRUE(wait_for_prompts(t, 2));
  // What the agent hooks print, ended by BEL, while an agent runs.
  ASSERT_TRUE(run(t, "[ -n \"$ORVEM_TERMINAL\" ] && printf '\\033]777;notify;Orvem;codex;attention\\007' > /dev/tty"));
  ASSERT_TRUE(run(t, "claude --version 2>/dev/null; true"));
  const auto signals = [&] {
    std::vector<Json> out;
    // Every page event is scanned, keeping only the agent-signal payloads in the order they
    // arrived.
    for (const auto& e : page().events()) {
      if (e.name == "orvem:agent-signal") out.push_back(e.payload);
    }
    return out;
  };
  // This waits for at least five signals, but the full comparison below also fails on a sixth.
  ASSERT_TRUE(page().wait_until([&] { return signals().size() >= 5; })) << ::testing::PrintToString(signals().size());
  // Each of the two commands yields a "started" signal naming an agent and an "exited" signal,
  // with the printed attention between the first pair; only the started signals carry an agent.
  const std::vector<Json> want{
      {{"id", t.id}, {"kind", "started"}, {"agent", "codex"}},
      {{"id", t.id}, {"kind", "attention"}, {"agent", nullptr}},
      {{"id", t.id}, {"kind", "exited"}, {"agent", nullptr}},
      {{"id", t.id}, {"kind", "started"}, {"agent", "claude"}},
      {{"id", t.id}, {"kind", "exited"}, {"agent", nullptr}},
  };
  EXPECT_EQ(signals(), want);
}

}  // namespace
}  // namespace orvem::pty::testing

namespace orvem::pty::testing {
namespace {

// ---- the mark key ----

struct ShellCase {
  const char* path;
  size_t first_prompts;  // prompts announced before the first command can be typed
  const char* exit_148;  // a command that exits with 148 itself
};
// Fish's case runs bash to exit with 148, so the status comes from a child program instead of a
// subshell.
const ShellCase kShells[] = {
    {kZshPath, 2, "(exit 148)"},
    {kBashPath, 2, "(exit 148)"},
    {kFishPath, 1, "bash -c 'exit 148'"},
};

TEST_F(PtyTest, EveryShellKeysItsMarksAndKeepsTheKeyFromWhatItRuns) {
  // Users who export their prompt: the prompt holds the prompt-end mark, but never hands on the key.
  home_dir().write(".zshrc", "export PS1='%# '\n");
  home_dir().write(".bashrc", "export PS1='\\$ '\n");
  for (const auto& c : kShells) {
    SCOPED_TRACE(c.path);
    Term t = open({{"shell", c.path}, {"blocks", true}});
    // The key must be 32 lowercase hex characters.
    ASSERT_EQ(t.key.size(), 32u);
    ASSERT_EQ(t.key.find_first_not_of("0123456789abcdef"), std::string::npos) << t.key;
    ASSERT_TRUE(wait_for_prompts(t, c.first_prompts)) << output(t);
    // Two views of the environment: the one the shell passes to "env", and the one the kernel
    // holds for a child process.
    ASSERT_TRUE(run(t, "env > env.txt; cat /proc/self/environ > environ.txt"));
    // A program printing the same marks: they arrive, but without the key.
    ASSERT_TRUE(run(t, "printf '\\033]133;C;ls -la\\033\\134\\033]7;file://x/etc\\007'"));
    std::vector<std::string> got = integration_marks(marks(t));
    EXPECT_NE(std::find(got.begin(), got.end(), "unkeyed:133;C;ls -la"), got.end()) << ::testing::PrintToString(got);
    EXPECT_NE(std::find(got.begin(), got.end(), "unkeyed:7;file://x/etc"), got.end());
    // Everything else the shell wrote carries the key.
    std::erase_if(got, [](const std::string& m) { return m == "unkeyed:133;C;ls -la" || m == "unkeyed:7;file://x/etc"; });
    for (const auto& m : got) EXPECT_FALSE(m.starts_with("unkeyed:")) << m;
    // The list ends on the last prompt's end mark, so nothing unkeyed follows it.
    EXPECT_EQ(got.back(), "133;B");

    for (const char* file : {"env.txt", "environ.txt"}) {
      std::ifstream in(home() + "/" + file);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Programs the shell runs see that they are in a terminal, but neither the key variable's
      // name nor the key's value.
      EXPECT_NE(text.find("ORVEM_TERMINAL=1"), std::string::npos) << file;
      EXPECT_EQ(text.find("ORVEM_MARK_KEY"), std::string::npos) << file;
      EXPECT_EQ(text.find(t.key), std::string::npos) << file;
    }
    // Each shell's terminal is closed before the next one opens; the result is not checked.
    caller().call("pty_close", {{"id", t.id}});
  }
}

TEST_F(PtyTest, EveryShellReportsAJobStoppedWithCtrlZAsStoppedNotAsAFailure) {
  for (const auto& c : kShells) {
    SCOPED_TRACE(c.path);
    Term t = open({{"shell", c.path}, {"blocks", true}});
    ASSERT_TRUE(wait_for_prompts(t, c.first_prompts)) << output(t);
    // A program that merely exits with that status failed like any other.
    ASSERT_TRUE(run(t, c.exit_148));
    // Index 0 is the command mark and index 1 its status mark.
    const auto exited = last_command_marks(integration_marks(marks(t)));
    ASSERT_GE(exited.size(), 2u);
    // A plain exit with 148 is reported as a failure with 148 and nothing more.
    EXPECT_EQ(exited[1], "133;D;148");
    // Counts every command mark, so a new one shows that "sleep 30" was announced.
    const auto commands = [&] {
      const auto m = marks(t);
      return std::count_if(m.begin(), m.end(), [](const std::string& s) { return s.starts_with("133;C"); });
    };
    const size_t prompts = count_marks(t, "133;A");
    const auto before = commands();
    ASSERT_TRUE(write(t, "sleep 30\n").ok);
    ASSERT_TRUE(page().wait_until([&] { return commands() > before; }));
    // The command mark comes before the program runs, so the pause gives sleep time to start
    // before Ctrl-Z arrives.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(write(t, "\x1a").ok);  // Ctrl+Z
    // Stopping the job returns the shell to a new prompt, one more than before.
    ASSERT_TRUE(wait_for_prompts(t, prompts + 1)) << output(t);
    const auto stopped = last_command_marks(integration_marks(marks(t)));
    ASSERT_GE(stopped.size(), 2u) << ::testing::PrintToString(marks(t));
    // The same 148 now carries ";stopped", which tells it apart from the exit checked above.
    EXPECT_EQ(stopped[1], "133;D;148;stopped");

    caller().call("pty_close", {{"id", t.id}});
  }
}

}  // namespace
}  // namespace orvem::pty::testing
