// How runs in an untrusted repository are shaped: which commands may run, and what is switched off.
// The payload-driven proof that nothing runs is the integration test it_trust.
#include <gtest/gtest.h>

#include <algorithm>

#include "modules/git/untrusted.h"

namespace orvem::git {
namespace {

using V = std::vector<std::string>;

TEST(GitUntrusted, OnlyReadingCommandsRun) {
  // Each case pairs arguments with the expected refusal text, or nullptr where the command may
  // run; the text is "git" plus the subcommand, or "git" alone when none is found, as with
  // --exec-path or no arguments.
  const std::pair<V, const char*> cases[] = {
      {{"--version"}, nullptr},
      {{"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=all"}, nullptr},
      {{"stash", "list"}, nullptr},
      {{"--literal-pathspecs", "diff", "--no-color", "--", "a"}, nullptr},
      {{"show", "--no-textconv", ":0:a"}, nullptr},
      {{"log", "--shortstat", "--max-count=30"}, nullptr},
      {{"diff-tree", "--no-commit-id", "-r", "-z", "-M", "--numstat", "abc"}, nullptr},
      {{"rev-parse", "--show-toplevel"}, nullptr},
      {{"rev-list", "HEAD"}, nullptr},
      {{"symbolic-ref", "--short", "HEAD"}, nullptr},
      {{"branch", "--no-column", "-r", "--format=%(refname:short)"}, nullptr},
      {{"worktree", "list", "--porcelain"}, nullptr},
      {{"config", "--get", "remote.origin.url"}, nullptr},
      {{"config", "--name-only", "-z", "--get-regexp", "^filter\\."}, nullptr},
      // Everything that writes, runs hooks or reaches a remote.
      {{"--literal-pathspecs", "add", "--", "a"}, "git add"},
      {{"--literal-pathspecs", "reset", "-q", "HEAD", "--", "a"}, "git reset"},
      {{"--literal-pathspecs", "rm", "--cached", "-r", "-q", "--", "a"}, "git rm"},
      {{"--literal-pathspecs", "restore", "--worktree", "--", "a"}, "git restore"},
      {{"--literal-pathspecs", "clean", "-f", "-d", "-q", "--", "a"}, "git clean"},
      {{"commit", "-m", "x"}, "git commit"},
      {{"checkout", "main", "--"}, "git checkout"},
      {{"stash", "push", "--include-untracked"}, "git stash"},
      {{"stash", "pop"}, "git stash"},
      {{"stash"}, "git stash"},
      {{"fetch", "--prune"}, "git fetch"},
      {{"pull", "--ff-only"}, "git pull"},
      {{"push"}, "git push"},
      {{"worktree", "add", "x"}, "git worktree"},
      {{"symbolic-ref", "HEAD", "refs/heads/x"}, "git symbolic-ref"},
      {{"symbolic-ref", "-d", "HEAD"}, "git symbolic-ref"},
      {{"branch", "-D", "x"}, "git branch"},
      {{"branch", "--unset-upstream"}, "git branch"},
      {{"branch", "new"}, "git branch"},
      {{"config", "remote.origin.url", "x"}, "git config"},
      {{"config", "--get", "a.b", "--add", "c"}, "git config"},
      {{"diff", "--output=/tmp/x"}, "git diff"},
      {{"-c", "core.pager=x", "log"}, nullptr},
      {{"-C", "status", "push"}, "git push"},  // "-C" takes the next argument as its folder
      {{"gc"}, "git gc"},
      {{"--exec-path"}, "git"},
      {{}, "git"},
  };
  for (const auto& [args, refused] : cases) {
    // The verdict depends on the arguments after the subcommand too: in these cases stash passes
    // as "stash list", config with --get or --get-regexp but not with --add, symbolic-ref and
    // branch when only reading, and diff not with --output; the value after -c or -C is skipped,
    // so "-C status push" is judged as push.
    const auto got = read_only_refusal(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    if (refused) {
      EXPECT_EQ(got, std::string(refused)) << shown;
    } else {
      EXPECT_EQ(got, std::nullopt) << shown;
    }
  }
}

// The settings come first, then the caller's global options and subcommand, the flags, the rest.
TEST(GitUntrusted, ArgumentsSwitchOffWhatTheRepositoryNames) {
  // The expected list is --no-pager, each untrusted setting as a -c pair, four -c overrides per
  // filter driver name, then the caller's arguments with the textconv, external-diff and submodule
  // switches inserted right after the subcommand.
  auto args = untrusted_args({"--literal-pathspecs", "diff", "--no-color", "--", "a.txt"}, {"lfs", "Evil.x"});
  ASSERT_TRUE(args);
  EXPECT_EQ(args->front(), "--no-pager");
  const auto settings = untrusted_settings();
  V want = {"--no-pager"};
  for (const auto& s : settings) {
    want.push_back("-c");
    want.push_back(s);
  }
  for (const char* name : {"lfs", "Evil.x"}) {
    for (const char* v : {".clean=", ".smudge=", ".process=", ".required=false"}) {
      want.push_back("-c");
      want.push_back(std::string("filter.") + name + v);
    }
  }
  for (const char* a : {"--literal-pathspecs", "diff", "--no-textconv", "--no-ext-diff", "--ignore-submodules=all",
                        "--no-color", "--", "a.txt"}) {
    want.push_back(a);
  }
  EXPECT_EQ(*args, want);

  // Every key that can name a program while git reads, and those for people and remotes.
  for (const char* key : {"core.fsmonitor=", "core.hooksPath=/dev/null", "log.showSignature=false", "gpg.program=",
                          "gpg.ssh.program=", "gpg.x509.program=", "gpg.openpgp.program=", "core.pager=", "core.editor=",
                          "sequence.editor=", "core.askPass=", "credential.helper=", "core.sshCommand=",
                          "protocol.allow=never", "diff.submodule=short", "submodule.recurse=false"}) {
    // Each key is matched as a prefix of a setting: keys ending in "=" accept any value, the
    // others fix it, such as protocol.allow=never.
    EXPECT_TRUE(std::any_of(settings.begin(), settings.end(), [&](const std::string& s) { return s.rfind(key, 0) == 0; }))
        << key;
  }

  // tail keeps only the last n arguments, past the settings checked above.
  auto tail = [](const V& full, size_t n) { return V(full.end() - static_cast<std::ptrdiff_t>(n), full.end()); };
  // The inserted switches depend on the subcommand: status gets only --ignore-submodules=all, show
  // and log get the textconv and external-diff switches, and stash list and --version get none.
  EXPECT_EQ(tail(*untrusted_args({"status", "-z"}, {}), 3), (V{"status", "--ignore-submodules=all", "-z"}));
  EXPECT_EQ(tail(*untrusted_args({"show", "--no-color", "abc", "--"}, {}), 6),
            (V{"show", "--no-textconv", "--no-ext-diff", "--no-color", "abc", "--"}));
  EXPECT_EQ(tail(*untrusted_args({"log", "--shortstat"}, {}), 4), (V{"log", "--no-textconv", "--no-ext-diff", "--shortstat"}));
  EXPECT_EQ(tail(*untrusted_args({"stash", "list"}, {}), 2), (V{"stash", "list"}));
  EXPECT_EQ(tail(*untrusted_args({"--version"}, {}), 1), (V{"--version"}));

  // A name that "-c" would read as another key cannot be switched off: no run.
  EXPECT_FALSE(untrusted_args({"status"}, {"a=b"}));
  // A line feed in a name, or an empty name, is refused the same way.
  EXPECT_FALSE(untrusted_args({"status"}, {"a\nb"}));
  EXPECT_FALSE(untrusted_args({"status"}, {""}));
}

TEST(GitUntrusted, FilterDriverNamesComeFromTheListing) {
  using namespace std::string_literals;
  const std::string listing =
      "filter.lfs.clean\0filter.lfs.smudge\0filter.Odd.Name.process\0filter.noname\0filter.a=b.clean\0filter.lfs.required\0"s;
  // Each name is taken from between "filter." and the last dot, so "Odd.Name" keeps its inner dot,
  // lfs is listed once for three keys, "a=b" is listed even though untrusted_args refuses it, and
  // filter.noname, with no second dot, gives nothing.
  EXPECT_EQ(filter_driver_names(listing), (V{"lfs", "Odd.Name", "a=b"}));
  EXPECT_EQ(filter_driver_names(""), V{});
  // A trailing line feed does not spoil the name.
  EXPECT_EQ(filter_driver_names("filter.x.clean\n"), V{"x"});
  // status and diff, even with --cached, count as reading the work tree; showing an index blob and
  // --version do not.
  EXPECT_TRUE(reads_work_tree({"status"}));
  EXPECT_TRUE(reads_work_tree({"--literal-pathspecs", "diff", "--cached"}));
  EXPECT_FALSE(reads_work_tree({"show", ":0:a"}));
  EXPECT_FALSE(reads_work_tree({"--version"}));
}

TEST(GitUntrusted, EnvironmentAllowsNoTransportAndNoRelativeSearchPath) {
  // Relative and empty PATH entries are removed while absolute ones keep their form and order, and
  // GIT_ALLOW_PROTOCOL is emptied.
  const V env = untrusted_environment({"HOME=/h", "PATH=.:/usr/bin::bin:/bin/", "GIT_ALLOW_PROTOCOL=ext:file"});
  EXPECT_EQ(env, (V{"HOME=/h", "PATH=/usr/bin:/bin/", "GIT_ALLOW_PROTOCOL="}));
}

}  // namespace
}  // namespace orvem::git
