// The login-environment capture with real login shells whose start-up files print, export and hang.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "lsp_fixture.h"
#include "modules/lsp/locate_binary.h"
#include "modules/lsp/login_env.h"
#include "support/log_capture.h"

namespace orvem::lsp::testing {
namespace {

using orvem::testing::LogCapture;
using orvem::testing::TempDir;

// The exact warning texts, prefixed with level and log target as LogCapture records them.
// kTimedOut ends just before the duration, and tests add it, as in "1s".
const std::string kEnvTarget = "orvem_lib::modules::lsp::env";
const std::string kTimedOut = "WARN " + kEnvTarget + " lsp: login shell env capture timed out after ";
const std::string kFailed = "WARN " + kEnvTarget + " lsp: login shell env capture failed, using process env";

class LoginEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    // These variables can point shells at other start-up files (ZDOTDIR for zsh, XDG_CONFIG_HOME
    // for fish, ENV and BASH_ENV for sh and bash) or preset the marker. Unsetting them lets only
    // the files written here decide the result.
    for (const char* v : {"ZDOTDIR", "XDG_CONFIG_HOME", "ENV", "BASH_ENV", "ORVEM_LOGIN_MARK", "PROMPT_COMMAND"}) {
      ::unsetenv(v);
    }
    // fish builds completions from every man page in a background job on its first start in a new HOME.
    home_.mkdir(".local/share/fish/generated_completions");
    // An executable that is found only through a PATH that includes $HOME/mybin.
    tool_ = home_.write("mybin/orvem-login-tool", "#!/bin/sh\n");
    ::chmod(tool_.c_str(), 0755);
  }

  void TearDown() override {
    // Scripts write the pids of shells and background jobs here. Those still alive are killed. The
    // pid > 1 check keeps 0 and 1 out, and kill(0, ...) would hit the test's own process group.
    for (const auto& f : {"bg.pid", "shell.pid", "sleep.pid"}) {
      std::ifstream in(home_ / f);
      pid_t pid = 0;
      if (in >> pid && pid > 1) ::kill(pid, SIGKILL);
    }
  }

  // Capture settings with an explicit shell and timeout, defaulting to 20 seconds.
  LoginEnvCapture how(const std::string& shell, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    LoginEnvCapture c;
    c.shell = shell;
    c.timeout = timeout;
    return c;
  }

  // Counts lines in $HOME/starts. Start-up files append one per run, so this counts shell starts,
  // and gives 0 when no file exists.
  size_t starts() {
    std::ifstream in(home_ / "starts");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  TempDir home_;
  std::string tool_;
};

struct ShellSetup {
  std::string shell;
  // Each pair is a path relative to HOME and the text written there.
  std::vector<std::pair<std::string, std::string>> files;  // start-up files under HOME
};

TEST_F(LoginEnvTest, RealLoginShellsGiveWhatTheirStartUpFilesExportDespiteTheirNoise) {
  // Each prints before and after its exports, including NUL-separated text that looks like variables.
  const ShellSetup shells[] = {
      {"/usr/bin/bash",
       {{".bash_profile",
         "echo 'bash says hello'\nprintf 'FAKE=1\\0'\nexport ORVEM_LOGIN_MARK=bash\n"
         "export PATH=\"$HOME/mybin:$PATH\"\nexport ORVEM_MULTI='one\ntwo'\necho started >> \"$HOME/starts\"\n"},
        {".bash_logout", "echo 'bye'; printf 'LATE=1\\0'\n"}}},
      {"/usr/bin/zsh",
       {{".zprofile", "export ORVEM_LOGIN_MARK=zsh\nexport PATH=\"$HOME/mybin:$PATH\"\nexport ORVEM_MULTI='one\ntwo'\n"},
        {".zshrc", "echo 'zsh says hello'\nprintf 'FAKE=1\\0'\necho started >> \"$HOME/starts\"\n"},
        {".zlogout", "printf 'LATE=1\\0'\n"}}},
      {"/usr/bin/fish",
       {{".config/fish/config.fish",
         "echo 'fish says hello'\nprintf 'FAKE=1\\0'\nset -gx ORVEM_LOGIN_MARK fish\n"
         "set -gx PATH $HOME/mybin $PATH\nset -gx ORVEM_MULTI 'one\ntwo'\necho started >> $HOME/starts\n"}}},
  };
  for (const auto& s : shells) {
    SCOPED_TRACE(s.shell);
    // Each shell gets a HOME of its own, so one shell's files and results cannot leak into the
    // next. The folder goes away at the end of the iteration.
    TempDir fresh;
    ::setenv("HOME", fresh.path().c_str(), 1);
    fresh.mkdir(".local/share/fish/generated_completions");
    for (const auto& [path, content] : s.files) fresh.write(path, content);
    const std::string tool = fresh.write("mybin/orvem-login-tool", "#!/bin/sh\n");
    ::chmod(tool.c_str(), 0755);

    LogCapture logs;
    // Captured with the default 20-second timeout.
    const EnvMap env = capture_login_env(how(s.shell));
    EXPECT_EQ(logs.count(kFailed), 0u);
    ASSERT_TRUE(env.count("ORVEM_LOGIN_MARK"));
    // The marker is the shell's basename. For "/usr/bin/zsh", rfind('/') is 8 and substr(9) gives
    // "zsh".
    EXPECT_EQ(env.at("ORVEM_LOGIN_MARK"), s.shell.substr(s.shell.rfind('/') + 1));
    EXPECT_EQ(env.at("ORVEM_MULTI"), "one\ntwo");
    // FAKE only looks like a variable in the printed noise, and LATE comes from logout files.
    // Neither may be taken as exported.
    EXPECT_FALSE(env.count("FAKE"));
    EXPECT_FALSE(env.count("LATE"));
    ASSERT_TRUE(env.count("PATH"));
    // rfind with position 0 matches only at the start, so PATH must begin with this HOME's mybin.
    EXPECT_EQ(env.at("PATH").rfind(fresh.path() + "/mybin:", 0), 0u) << env.at("PATH");
    EXPECT_EQ(env.at("HOME"), fresh.path());
    // The lookup finds the program through the captured search path.
    LookupPlace place;
    place.search_path = env.at("PATH");
    // The lookup returns the full path of the first match along that search path.
    EXPECT_EQ(locate_binary_in("orvem-login-tool", place), tool);
    // No variable reaches the log.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("one\ntwo"), std::string::npos) << line;
  }
}

TEST_F(LoginEnvTest, AHangingStartUpFileTimesOutKillsTheShellAndLaterReadersWaitForNothing) {
  // The profile records its own pid and a background sleep's pid, then waits on the sleep forever,
  // so the capture can only end by timing out.
  home_.write(".bash_profile",
              "echo started >> \"$HOME/starts\"\necho $$ > \"$HOME/shell.pid\"\n"
              "sleep 1000 & echo $! > \"$HOME/sleep.pid\"\nwait\n");
  LogCapture logs;
  // The cell runs the capture lazily on the first get, here with a 1-second timeout.
  LoginEnvCell cell([&] { return how("/usr/bin/bash", std::chrono::seconds(1)); });
  EXPECT_TRUE(cell.get().empty());
  const auto lines = logs.lines();
  const auto timed_out = std::find(lines.begin(), lines.end(), kTimedOut + "1s");
  const auto failed = std::find(lines.begin(), lines.end(), kFailed);
  ASSERT_NE(timed_out, lines.end());
  ASSERT_NE(failed, lines.end());
  // The timeout warning must come before the fallback warning.
  EXPECT_LT(timed_out, failed);

  // The shell and what it started went with its session.
  std::ifstream shell_pid(home_ / "shell.pid"), sleep_pid(home_ / "sleep.pid");
  pid_t shell = 0, sleeper = 0;
  ASSERT_TRUE(shell_pid >> shell);
  ASSERT_TRUE(sleep_pid >> sleeper);
  // Both the shell and its background sleep must be gone within eventually's 10 seconds.
  EXPECT_TRUE(eventually([&] { return !process_alive(shell) && !process_alive(sleeper); }));

  // Later readers get the stored result; the capture is never retried.
  EXPECT_TRUE(cell.get().empty());
  // One start and one failure line after two reads show the capture ran once.
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(logs.count(kFailed), 1u);
}

TEST_F(LoginEnvTest, ABackgroundJobHoldingTheOutputDoesNotHoldTheCapture) {
  // The background sleep keeps the shell's output open after the shell itself finishes. TearDown
  // kills it through bg.pid.
  home_.write(".bash_profile",
              "sleep 1000 & echo $! > \"$HOME/bg.pid\"\nexport ORVEM_LOGIN_MARK=with-job\n");
  LogCapture logs;
  const auto started = std::chrono::steady_clock::now();
  const EnvMap env = capture_login_env(how("/usr/bin/bash", std::chrono::seconds(60)));
  // The capture must return long before its 60-second timeout and without a timeout warning.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(logs.count(kTimedOut), 0u);
  ASSERT_TRUE(env.count("ORVEM_LOGIN_MARK"));
  EXPECT_EQ(env.at("ORVEM_LOGIN_MARK"), "with-job");
}

TEST_F(LoginEnvTest, ShellsThatCannotRunOrPrintNothingUsefulFail) {
  LogCapture logs;
  EXPECT_TRUE(capture_login_env(how("/nonexistent/shell")).empty());
  EXPECT_TRUE(capture_login_env(how("")).empty());
  // A "shell" that ignores its command prints no marker.
  EXPECT_TRUE(capture_login_env(how("/usr/bin/true")).empty());
  // Each of the three calls logs one fallback warning. None of them counts as a timeout.
  EXPECT_EQ(logs.count(kFailed), 3u);
  EXPECT_EQ(logs.count(kTimedOut), 0u);
}

TEST_F(LoginEnvTest, TheShellComesFromShellOrIsBinSh) {
  ::unsetenv("SHELL");
  // With SHELL unset, the default is /bin/sh.
  EXPECT_EQ(default_login_env_capture().shell, "/bin/sh");
  ::setenv("SHELL", "/bin/\xff", 1);
  // A value that is not valid UTF-8 also falls back to /bin/sh.
  EXPECT_EQ(default_login_env_capture().shell, "/bin/sh");
  ::setenv("SHELL", "", 1);
  // An empty SHELL stays empty, and capturing with an empty shell fails, as the test above shows.
  EXPECT_EQ(default_login_env_capture().shell, "");
  ::setenv("SHELL", "/usr/bin/zsh", 1);
  EXPECT_EQ(default_login_env_capture().shell, "/usr/bin/zsh");
  EXPECT_EQ(default_login_env_capture().timeout, std::chrono::seconds(10));
  // /bin/sh as a login shell reads ~/.profile.
  ::unsetenv("SHELL");
  home_.write(".profile", "export ORVEM_LOGIN_MARK=from-sh\n");
  EXPECT_EQ(capture_login_env(default_login_env_capture()).at("ORVEM_LOGIN_MARK"), "from-sh");
}

// The process-wide LoginEnv is captured once per process, so this runs in a process of its own.
TEST_F(LoginEnvTest, ChildrenGetTheProcessEnvironmentThenLoginEnvThenTheirOwn) {
  // The threadsafe style runs this test again in a fresh process, so the process-wide LoginEnv is
  // captured there from this test's setup.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  home_.write(".profile",
              "export ORVEM_LOGIN_MARK=login\nexport ORVEM_LOGIN_ONLY=yes\nexport PATH=\"$HOME/mybin:$PATH\"\n");
  ::setenv("SHELL", "/bin/sh", 1);
  ::setenv("ORVEM_LOGIN_MARK", "process", 1);
  ::setenv("ORVEM_PROCESS_ONLY", "kept", 1);
  // The expected layering: ORVEM_LOGIN_MARK "process" is replaced by the login value,
  // ORVEM_LOGIN_ONLY "yes" by the caller's "mine", and ORVEM_PROCESS_ONLY is kept. Each failed
  // check sets its own bit, so exit code 5 means the first and third failed.
  EXPECT_EXIT(
      {
        auto env = child_environment({{"ORVEM_LOGIN_ONLY", "mine"}});
        auto has = [&](const std::string& kv) { return std::find(env.begin(), env.end(), kv) != env.end(); };
        int failures = 0;
        if (!has("ORVEM_LOGIN_MARK=login")) failures |= 1;
        if (!has("ORVEM_LOGIN_ONLY=mine")) failures |= 2;
        if (!has("ORVEM_PROCESS_ONLY=kept")) failures |= 4;
        // The process-wide lookup searches LoginEnv's PATH.
        if (locate_binary("orvem-login-tool") != tool_) failures |= 8;
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvem::lsp::testing
