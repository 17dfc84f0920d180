// Shell choice, the shell's environment and working directory, and the installation of the
// integration files, from explicit inputs (no test reads this machine's passwd entry or /etc/shells).
#include "modules/pty/shell_init.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "support/log_capture.h"
#include "modules/pty/integration_scripts.h"
#include "support/temp_dir.h"

namespace orvem::pty {

// Lets gtest print a ShellInfo as {name, path, integrated} in failure messages. A mismatch in the
// vector comparisons below then shows each entry's fields instead of raw bytes.
void PrintTo(const ShellInfo& s, std::ostream* os) {
  *os << "{" << s.name << ", " << s.path << ", " << s.integrated << "}";
}

namespace {

using orvem::testing::TempDir;

using orvem::testing::LogCapture;

// Builds a ShellHost that never touches the filesystem. A path counts as a regular file only if it
// is in files, and the passwd shell, the /etc/shells text and the environment are taken exactly as
// given.
ShellHost fake_host(std::set<std::string> files, std::optional<std::string> passwd_shell,
                    std::optional<std::string> etc_shells, std::vector<std::string> env = {}) {
  ShellHost h;
  h.passwd_shell = std::move(passwd_shell);
  h.etc_shells = std::move(etc_shells);
  h.env = EnvBlock(std::move(env));
  // The set is moved into the lambda, so the host keeps its own copy of the file list after the
  // caller's argument is gone.
  h.is_regular_file = [files = std::move(files)](const std::string& p) { return files.count(p) > 0; };
  return h;
}

// Reads the whole file as bytes. If the file can't be opened, the stream yields nothing and the
// result is an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(BaseName, Table) {
  // Trailing slashes and "." components are skipped before the last name is taken, so "/a/./b/"
  // gives "b". A path that ends in nothing, in a lone "." or in ".." gives no name, so "/a/.."
  // gives nothing.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/bin/zsh", "zsh"},     {"/usr/bin/", "bin"}, {"/usr/bin/.", "bin"}, {"zsh", "zsh"},
      {"/a//b", "b"},          {"", std::nullopt},   {"/", std::nullopt},   {".", std::nullopt},
      {"/a/..", std::nullopt}, {"..", std::nullopt}, {"/a/./b/", "b"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(base_name(path), want) << path;
}

TEST(ClassifyShell, ByExactBaseName) {
  // Only an exact, case-sensitive base name of zsh, bash or fish picks a kind, so zsh-5.9 and ZSH
  // are Other. "zsh/" still counts as Zsh because its base name drops the trailing slash.
  const std::pair<const char*, ShellKind> cases[] = {
      {"/bin/zsh", ShellKind::Zsh},
      {"/usr/local/bin/bash", ShellKind::Bash},
      {"/usr/bin/fish", ShellKind::Fish},
      {"/bin/zsh-5.9", ShellKind::Other},
      {"/bin/ZSH", ShellKind::Other},
      {"/bin/tcsh", ShellKind::Other},
      {"/", ShellKind::Other},
      {"zsh/", ShellKind::Zsh},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(classify_shell(path), kind) << path;
}

TEST(DetectDefaultShell, PasswdThenShellThenZshThenSh) {
  // Every candidate exists here, so each expectation shows the order of preference rather than a
  // fallback caused by a missing file.
  const std::set<std::string> all{"/bin/zsh", "/bin/sh", "/usr/bin/fish", "/bin/bash"};
  // The password database wins over SHELL.
  EXPECT_EQ(detect_default_shell(fake_host(all, "/usr/bin/fish", {}, {"SHELL=/bin/bash"})),
            (ShellChoice{ShellKind::Fish, "/usr/bin/fish"}));
  // An empty field means /bin/zsh, even with SHELL set.
  EXPECT_EQ(detect_default_shell(fake_host(all, "", {}, {"SHELL=/bin/bash"})),
            (ShellChoice{ShellKind::Zsh, "/bin/zsh"}));
  // No entry: SHELL, then /bin/zsh.
  EXPECT_EQ(detect_default_shell(fake_host(all, std::nullopt, {}, {"SHELL=/bin/bash"})).path, "/bin/bash");
  // An empty SHELL is treated as unset and falls through to /bin/zsh.
  EXPECT_EQ(detect_default_shell(fake_host(all, std::nullopt, {}, {"SHELL="})).path, "/bin/zsh");
  EXPECT_EQ(detect_default_shell(fake_host(all, std::nullopt, {}, {})).path, "/bin/zsh");
  // A shell that is not there: /bin/zsh, and /bin/sh when zsh is missing too.
  EXPECT_EQ(detect_default_shell(fake_host(all, "/opt/gone/bash", {})).path, "/bin/zsh");
  // With only /bin/sh present, the empty passwd field's /bin/zsh is missing too. sh has no
  // integration kind, so it comes back as Other.
  EXPECT_EQ(detect_default_shell(fake_host({"/bin/sh"}, "", {})), (ShellChoice{ShellKind::Other, "/bin/sh"}));
  EXPECT_EQ(detect_default_shell(fake_host({"/bin/sh"}, "/opt/gone/zsh", {})).path, "/bin/sh");
}

TEST(ListEnumeratedShells, DefaultFirstThenEtcShellsWithoutDuplicatesOrMissing) {
  // The text mixes a comment, a CRLF ending, a blank line, padding, a commented-out path, a
  // missing file and a repeated /bin/zsh.
  const std::string etc =
      "# /etc/shells\n/bin/sh\r\n\n  /bin/zsh  "
      "\n/usr/bin//zsh\n#/bin/commented\n/bin/bash\n/opt/missing\n/usr/bin/tmux\n/bin/zsh\n";
  // The passwd default is /bin/bash, which /etc/shells also lists further down.
  auto host = fake_host({"/bin/sh", "/bin/zsh", "/usr/bin//zsh", "/bin/bash", "/usr/bin/tmux"}, "/bin/bash", etc);
  // The default comes first and is not listed again, and lines are trimmed. Comments, blanks and
  // missing files are dropped. Duplicates are matched by their exact text, so /usr/bin//zsh stays
  // next to /bin/zsh. integrated is true only for the zsh, bash and fish kinds.
  const std::vector<ShellInfo> want{
      {"bash", "/bin/bash", true},    {"sh", "/bin/sh", false},         {"zsh", "/bin/zsh", true},
      {"zsh", "/usr/bin//zsh", true}, {"tmux", "/usr/bin/tmux", false},
  };
  EXPECT_EQ(list_enumerated_shells(host), want);
  // Without /etc/shells only the default shell is listed.
  EXPECT_EQ(list_enumerated_shells(fake_host({"/bin/bash"}, "/bin/bash", std::nullopt)),
            (std::vector<ShellInfo>{{"bash", "/bin/bash", true}}));
}

// Real files, since an override is resolved through links.
class ShellOverrideTest : public ::testing::Test {
 protected:
  // Creates real zsh and bash files and a symlink to zsh. /etc/shells lists zsh, bash and a path
  // that doesn't exist, but not the link. is_regular_file uses stat, which follows links, so the
  // link counts as a regular file.
  void SetUp() override {
    zsh = dir.write("bin/zsh", "");
    bash = dir.write("bin/bash", "");
    link = dir.symlink(zsh, "bin/myzsh");
    host = ShellHost{};
    host.passwd_shell = bash;
    host.etc_shells = zsh + "\n" + bash + "\n" + dir / "bin/listed-but-gone" + "\n";
    host.is_regular_file = [](const std::string& p) {
      struct stat st {};
      return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
  }
  TempDir dir;
  std::string zsh, bash, link;
  ShellHost host;
};

TEST_F(ShellOverrideTest, AcceptedListedOrLinkedRefusedOtherwise) {
  LogCapture logs;
  EXPECT_EQ(choose_shell(host, zsh), (ShellChoice{ShellKind::Zsh, zsh}));
  // The override is trimmed of white space before it is checked.
  EXPECT_EQ(choose_shell(host, "  " + zsh + "\t"), (ShellChoice{ShellKind::Zsh, zsh}));
  // A link to a listed shell is started by its own path.
  EXPECT_EQ(choose_shell(host, link), (ShellChoice{ShellKind::Other, link}));
  // None of the accepted overrides above produced the warning.
  EXPECT_FALSE(logs.has("ignoring"));

  // White space only: the default, silently.
  EXPECT_EQ(choose_shell(host, "   ").path, bash);
  EXPECT_TRUE(logs.lines().empty());

  // /bin/sh is not in this host's /etc/shells, so the override is refused and the default is used.
  // The expected line shows the exact level, target and quoting of the warning.
  EXPECT_EQ(choose_shell(host, "/bin/sh").path, bash);
  EXPECT_TRUE(logs.has("WARN orvem_lib::modules::pty::shell_init ignoring non-enumerated shell override '/bin/sh'"));
}

// With no /etc/shells, only the default shell passes as an override. zsh is refused even though
// its file exists.
TEST_F(ShellOverrideTest, WithoutEtcShellsOnlyTheDefaultIsAccepted) {
  host.etc_shells.reset();
  LogCapture logs;
  EXPECT_EQ(choose_shell(host, zsh).path, bash);
  EXPECT_TRUE(logs.has("ignoring non-enumerated shell override"));
  // Naming the default itself is still accepted.
  EXPECT_EQ(choose_shell(host, bash).path, bash);
}

TEST(RepairLocale, Table) {
  struct Case {
    std::vector<std::string> own;
    std::optional<std::string> lang;  // LANG afterwards
  };
  // A case's own variables name UTF-8 when they are valid text spelling UTF-8 in either case, with
  // or without the dash. In that case LANG is left as it was, even when it is C. Otherwise LANG is
  // set to the given locale.
  const Case cases[] = {
      {{"LC_ALL=C", "LANG=en_US.UTF-8"}, "en_US.UTF-8"},  // LANG already UTF-8: untouched
      {{"LC_CTYPE=utf8"}, std::nullopt},                  // lower-case utf8 counts
      {{"LC_ALL=de_DE.UTF-8", "LANG=C"}, "C"},
      {{}, "X.UTF-8"},
      {{"LANG=C", "LC_ALL=POSIX"}, "X.UTF-8"},
      {{"LC_ALL=\xff.UTF-8", "LANG=C"}, "X.UTF-8"},  // not valid text: passed over
  };
  for (const auto& c : cases) {
    // own is both the environment that gets changed and the reference that repair_locale judges,
    // starting from the same variables.
    EnvBlock own(c.own);
    EnvBlock env = own;
    repair_locale(env, own, "X.UTF-8");
    EXPECT_EQ(env.get("LANG"), c.lang) << ::testing::PrintToString(c.own);
    // Whatever the case, LC_ALL is never changed.
    EXPECT_EQ(env.get("LC_ALL"), own.get("LC_ALL"));
  }
  // The preferred locale depends on the machine running the test, so either of two answers is
  // accepted.
  const std::string preferred = preferred_utf8_locale();
  EXPECT_TRUE(preferred == "en_US.UTF-8" || preferred == "C.UTF-8") << preferred;
}

// prepare_shell_launch against a real temporary HOME.
class LaunchTest : public ::testing::Test {
 protected:
  // bin holds empty files for four shells, all listed, with zsh as the passwd default. HOME is a
  // fresh temporary directory, so the integration files are written there.
  void SetUp() override {
    zsh = bin.write("zsh", "");
    bash = bin.write("bash", "");
    fish = bin.write("fish", "");
    tcsh = bin.write("tcsh", "");
    host.passwd_shell = zsh;
    host.etc_shells = zsh + "\n" + bash + "\n" + fish + "\n" + tcsh + "\n";
    host.env = EnvBlock({"HOME=" + home.path(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
    // Real stat, because prepare_shell_launch checks real files and directories under HOME.
    host.is_regular_file = [](const std::string& p) {
      struct stat st {};
      return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
  }
  // The folder that zsh's ZDOTDIR points to, under HOME's cache.
  std::string zdir() const { return home.path() + "/.cache/orvem/shell-integration/zsh"; }
  TempDir home, bin;
  std::string zsh, bash, fish, tcsh;
  ShellHost host;
};

TEST_F(LaunchTest, EnvironmentOfEveryShell) {
  // An empty request launches the passwd default, zsh.
  auto l = prepare_shell_launch(host, {});
  EXPECT_EQ(l.shell.path, zsh);
  EXPECT_EQ(l.env.get("TERM"), "xterm-256color");
  EXPECT_EQ(l.env.get("COLORTERM"), "truecolor");
  EXPECT_EQ(l.env.get("ORVEM_TERMINAL"), "1");
  EXPECT_EQ(l.env.get("ORVEM_BLOCKS"), std::nullopt);
  // SHELL is not in host.env, so the passwd entry's path fills it.
  EXPECT_EQ(l.env.get("SHELL"), zsh);  // added from the password database when missing
  EXPECT_EQ(l.env.get("PATH"), "/usr/bin:/bin");
  EXPECT_EQ(l.env.get("LANG"), "C.UTF-8");

  // Inherited values are kept: ORVEM_BLOCKS passes through and SHELL is not overwritten.
  host.env.set("ORVEM_BLOCKS", "inherited");
  host.env.set("SHELL", "/bin/custom");
  EXPECT_EQ(prepare_shell_launch(host, {}).env.get("ORVEM_BLOCKS"), "inherited");
  EXPECT_EQ(prepare_shell_launch(host, {}).env.get("SHELL"), "/bin/custom");
  // The request's third field, when true, sets ORVEM_BLOCKS to 1 over the inherited value.
  EXPECT_EQ(prepare_shell_launch(host, {std::nullopt, std::nullopt, true}).env.get("ORVEM_BLOCKS"), "1");
}

TEST_F(LaunchTest, ArgumentsAndIntegrationByKind) {
  // zsh runs as a login shell with ZDOTDIR pointed at the cache folder. ORVEM_USER_ZDOTDIR stays
  // unset because the host had no ZDOTDIR.
  auto z = prepare_shell_launch(host, {std::nullopt, zsh, false});
  EXPECT_EQ(z.args, std::vector<std::string>{"-l"});
  EXPECT_EQ(z.env.get("ZDOTDIR"), zdir());
  EXPECT_EQ(z.env.get("ORVEM_USER_ZDOTDIR"), std::nullopt);
  // Each of the four zsh startup files must hold exactly its embedded script text.
  for (auto [name, text] :
       {std::pair{".zshenv", kZshenv}, {".zprofile", kZprofile}, {".zshrc", kZshrc}, {".zlogin", kZlogin}}) {
    EXPECT_EQ(read_file(zdir() + "/" + name), text) << name;
  }

  auto b = prepare_shell_launch(host, {std::nullopt, bash, false});
  const std::string rc = home.path() + "/.cache/orvem/shell-integration/bash/bashrc";
  // bash reads the cached bashrc through --rcfile and is forced interactive with -i.
  EXPECT_EQ(b.args, (std::vector<std::string>{"--rcfile", rc, "-i"}));
  EXPECT_EQ(read_file(rc), kBashrc);

  auto f = prepare_shell_launch(host, {std::nullopt, fish, false});
  // fish runs a start-up command that installs the prompt only if the conf.d snippet defined
  // __orvem_install_prompt.
  EXPECT_EQ(f.args,
            (std::vector<std::string>{"-i", "-C", "functions -q __orvem_install_prompt; and __orvem_install_prompt"}));
  // Pins the command text at 63 bytes, so any change to it shows here as well.
  EXPECT_EQ(f.args[2].size(), 63u);
  // fish_features gets no-mark-prompt when the user had none set.
  EXPECT_EQ(f.env.get("fish_features"), "no-mark-prompt");
  EXPECT_EQ(read_file(home.path() + "/.config/fish/conf.d/orvem.fish"), kFish);

  LogCapture logs;
  // tcsh has no integration. It gets no arguments and no ZDOTDIR, and an INFO line names the path.
  auto t = prepare_shell_launch(host, {std::nullopt, tcsh, false});
  EXPECT_TRUE(t.args.empty());
  EXPECT_EQ(t.env.get("ZDOTDIR"), std::nullopt);
  EXPECT_TRUE(logs.has("INFO orvem_lib::modules::pty::shell_init::unix unsupported shell '" + tcsh +
                       "', spawning without integration"));
}

TEST_F(LaunchTest, FishSnippetFollowsXdgConfigHomeAndKeepsTheUsersFeatures) {
  TempDir xdg;
  // XDG_CONFIG_HOME replaces ~/.config as the base for the fish snippet.
  host.env.set("XDG_CONFIG_HOME", xdg.path());
  host.env.set("fish_features", "qmark-noglob");
  auto f = prepare_shell_launch(host, {std::nullopt, fish, false});
  EXPECT_EQ(read_file(xdg.path() + "/fish/conf.d/orvem.fish"), kFish);
  // The user's features are kept, and no-mark-prompt is appended after a comma.
  EXPECT_EQ(f.env.get("fish_features"), "qmark-noglob,no-mark-prompt");
}

TEST_F(LaunchTest, UserZdotdir) {
  // A user ZDOTDIR is passed on as ORVEM_USER_ZDOTDIR while ZDOTDIR itself is replaced. This holds
  // even when it is empty, which differs from unset.
  host.env.set("ZDOTDIR", "/home/u/.config/zsh");
  EXPECT_EQ(prepare_shell_launch(host, {}).env.get("ORVEM_USER_ZDOTDIR"), "/home/u/.config/zsh");
  host.env.set("ZDOTDIR", "");
  EXPECT_EQ(prepare_shell_launch(host, {}).env.get("ORVEM_USER_ZDOTDIR"), "");
  // Started from one of our own terminals: ZDOTDIR is ours and is not the user's.
  host.env.set("ZDOTDIR", zdir() + "/");
  auto l = prepare_shell_launch(host, {});
  EXPECT_EQ(l.env.get("ORVEM_USER_ZDOTDIR"), std::nullopt);
  EXPECT_EQ(l.env.get("ZDOTDIR"), zdir());
}

TEST_F(LaunchTest, WorkingDirectoryFallsBackToStartupDirThenHome) {
  TempDir start, wanted;
  // The order is: the requested folder, then startup_dir, then HOME. Each is skipped when it
  // doesn't exist.
  host.startup_dir = start.path();
  EXPECT_EQ(prepare_shell_launch(host, {wanted.path(), std::nullopt, false}).cwd, wanted.path());
  EXPECT_EQ(prepare_shell_launch(host, {wanted.path() + "/gone", std::nullopt, false}).cwd, start.path());
  host.startup_dir = start.path() + "/gone";
  EXPECT_EQ(prepare_shell_launch(host, {wanted.path() + "/gone", std::nullopt, false}).cwd, home.path());
  LogCapture logs;
  // HOME is gone as well. tcsh writes no integration files, so nothing is created under the
  // missing HOME.
  host.env.set("HOME", home.path() + "/gone");
  // With no usable folder, cwd is empty and the child inherits the process's own, with a warning.
  EXPECT_EQ(prepare_shell_launch(host, {std::nullopt, tcsh, false}).cwd, std::nullopt);
  EXPECT_TRUE(
      logs.has("WARN orvem_lib::modules::pty::shell_init pty cwd: no usable directory, inheriting from process"));
}

TEST_F(LaunchTest, UnchangedFilesAreNotRewritten) {
  (void)prepare_shell_launch(host, {});
  struct stat before {};
  ASSERT_EQ(::stat((zdir() + "/.zshrc").c_str(), &before), 0);
  // Age the file so that a rewrite would show in the modification time.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (zdir() + "/.zshrc").c_str(), old, 0), 0);
  (void)prepare_shell_launch(host, {});
  struct stat after {};
  ASSERT_EQ(::stat((zdir() + "/.zshrc").c_str(), &after), 0);
  // The text matched, so the file was left alone and kept its old time.
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  // An edited file is put back.
  { std::ofstream(zdir() + "/.zshrc") << "# edited\n"; }
  (void)prepare_shell_launch(host, {});
  // A file whose text differs is rewritten with the embedded script.
  EXPECT_EQ(read_file(zdir() + "/.zshrc"), kZshrc);
}

// The files written ahead of the first terminal are the ones its start uses: the start then leaves
// them as they are.
TEST_F(LaunchTest, InstallingAheadWritesTheDefaultShellsFilesThatItsStartThenKeeps) {
  const std::string rc = home.path() + "/.cache/orvem/shell-integration/bash/bashrc";
  const std::string snippet = home.path() + "/.config/fish/conf.d/orvem.fish";
  struct Case {
    std::string* shell;
    std::string file;
    std::string_view text;
  };
  // The file checked for each default shell, with the text it must hold.
  const Case cases[] = {{&zsh, zdir() + "/.zshrc", kZshrc}, {&bash, rc, kBashrc}, {&fish, snippet, kFish}};
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.shell);
    // Both folders are cleared each round, so each install starts from nothing.
    std::filesystem::remove_all(home.path() + "/.cache");
    std::filesystem::remove_all(home.path() + "/.config");
    host.passwd_shell = *c.shell;
    // The install writes the default shell's file before any launch.
    ASSERT_TRUE(install_default_shell_integration(host));
    EXPECT_EQ(read_file(c.file), c.text);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, c.file.c_str(), old, 0), 0);
    (void)prepare_shell_launch(host, {});
    struct stat st {};
    ASSERT_EQ(::stat(c.file.c_str(), &st), 0);
    // The launch that follows finds identical text and leaves the aged time in place.
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  }
  // Only the default shell's files: another shell's start installs its own.
  std::filesystem::remove_all(home.path() + "/.cache");
  host.passwd_shell = bash;
  ASSERT_TRUE(install_default_shell_integration(host));
  // Only bash's file is written; zsh's folder is not created.
  EXPECT_FALSE(std::filesystem::exists(zdir()));
  // A shell without integration has nothing to install.
  host.passwd_shell = tcsh;
  // Nothing to install still reports success.
  EXPECT_TRUE(install_default_shell_integration(host));
}

TEST_F(LaunchTest, AFailedWriteStopsTheZshIntegration) {
  // A folder where .zprofile belongs cannot be replaced by a file.
  ASSERT_EQ(::mkdir((home.path() + "/.cache").c_str(), 0700), 0);
  // The shell quotes the path in single quotes, so it relies on the temporary path holding no
  // single quote.
  ASSERT_EQ(::system(("mkdir -p '" + zdir() + "/.zprofile'").c_str()), 0);
  LogCapture logs;
  auto l = prepare_shell_launch(host, {});
  // zsh still starts as a login shell, but with neither ZDOTDIR nor ORVEM_USER_ZDOTDIR, so it runs
  // with its usual startup.
  EXPECT_EQ(l.args, std::vector<std::string>{"-l"});
  EXPECT_EQ(l.env.get("ZDOTDIR"), std::nullopt);
  EXPECT_EQ(l.env.get("ORVEM_USER_ZDOTDIR"), std::nullopt);
  // .zshenv, written before .zprofile, stays in place.
  EXPECT_EQ(read_file(zdir() + "/.zshenv"), kZshenv);
  struct stat st {};
  // .zlogin comes after .zprofile and was never written, so the first failed file stops the
  // remaining writes.
  EXPECT_NE(::stat((zdir() + "/.zlogin").c_str(), &st), 0);
  // The warning names the rename as the step that failed.
  EXPECT_TRUE(logs.has("WARN orvem_lib::modules::pty::shell_init::unix zsh shell integration disabled: rename "));
}

// Eight threads write the same text to one path at once, five times from a missing file. Every
// write must report success. The file must hold the whole text, and the directory must end with
// only that file, so no writer's temporary is left behind.
TEST(WriteFileIfChanged, ConcurrentWritersLeaveTheWholeTextAndNoTemporaries) {
  TempDir d;
  const std::string path = d / "file";
  // The text is 1 << 20 = 1048576 bytes of 'z'.
  const std::string text(1 << 20, 'z');
  for (int round = 0; round < 5; ++round) {
    ::unlink(path.c_str());
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) ts.emplace_back([&] { EXPECT_TRUE(write_file_if_changed(path, text)); });
    for (auto& t : ts) t.join();
    EXPECT_EQ(read_file(path), text);
  }
  std::error_code ec;
  size_t entries = 0;
  // If the directory can't be opened, the iterator equals end and the count of 0 fails the check
  // below.
  for (auto it = std::filesystem::directory_iterator(d.path(), ec); it != std::filesystem::directory_iterator(); ++it)
    ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(IntegrationScripts, FirstLineNamesTheFileAndZshAndBashEndWithANoOp) {
  const std::pair<std::string_view, const char*> files[] = {
      {kZshenv, "zshenv"}, {kZprofile, "zprofile"}, {kZshrc, "zshrc"},
      {kZlogin, "zlogin"}, {kBashrc, "bashrc"},     {kFish, "fish"},
  };
  for (const auto& [text, kind] : files) {
    // Each script's first line names its kind and it ends with a newline, with no carriage return
    // anywhere.
    EXPECT_TRUE(text.starts_with("# orvem-shell-integration (" + std::string(kind) + ")\n")) << kind;
    EXPECT_TRUE(text.ends_with("\n")) << kind;
    EXPECT_EQ(text.find('\r'), std::string_view::npos) << kind;
    if (std::string_view(kind) != "fish") {
      // A final ":" line is a no-op that returns 0, so sourcing the script ends with a success
      // status.
      EXPECT_TRUE(text.ends_with("\n:\n")) << kind;
    }
  }
}

}  // namespace
}  // namespace orvem::pty
