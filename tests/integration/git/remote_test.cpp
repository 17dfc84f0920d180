// Branches, worktrees, remotes, fetch, pull, push and stash, with local bare repositories as remotes,
// a fake ssh for the key and host texts and a loopback HTTP server that answers 401.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "git_fixture.h"

namespace orvem::git {
namespace {

using testing::git_ok;
using testing::sh_ok;
using testing::write_script;

// Answers every request with 401 and a Basic challenge, as a host that wants credentials does.
class Http401Server {
 public:
  // Binds to port zero on loopback, so the kernel picks a free port, which getsockname then reads
  // back into port_. The serving thread is started only after listen, and connections that arrive
  // before it reaches accept wait in the backlog of 8.
  Http401Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  // The destructor sets stop_, which serve sees within one 50 ms poll, and joins before closing
  // fd_, so the thread never polls a descriptor that has been closed.
  ~Http401Server() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  // Handles one connection at a time. The 50 ms poll timeout keeps the stop_ check frequent even
  // when no client connects.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      // Gathers reads until the blank line that ends the headers, so a request split over several
      // reads is whole. A peer that closes or errors early ends the loop and still gets the reply.
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // An empty body and Connection: close make the 401 final. Without credentials, git must then
      // ask for a username, which is the failure the credential test expects.
      const std::string resp =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n";
      (void)!::write(c, resp.data(), resp.size());
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it on one thread while serve reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class GitRemoteTest : public testing::GitTest {
 protected:
  // Builds a bare remote whose main and dev both point at the seed's single commit, then clones
  // it. The seed checkout is kept so that later steps can move the remote without touching the
  // clone.
  GitRemoteTest() {
    bare = root.path() + "/remote.git";
    git_ok(root.path(), {"init", "-q", "--bare", bare});
    const std::string seed = make_repo("seed");
    write(seed + "/f.txt", "1\n");
    commit_all(seed);
    git_ok(seed, {"push", "-q", bare, "main"});
    git_ok(seed, {"push", "-q", bare, "main:dev"});
    git_ok(root.path(), {"clone", "-q", bare, root.path() + "/clone"});
    clone = root.path() + "/clone";
    seed_dir = seed;
  }
  // The environment and the timeouts are process-wide, so each test's changes to GIT_SSH_COMMAND
  // and git_timeouts are undone here before the next test runs.
  ~GitRemoteTest() override {
    ::unsetenv("GIT_SSH_COMMAND");
    git_timeouts() = GitTimeouts{};
  }
  Json repo_arg(const std::string& dir) { return {{"repoRoot", dir}}; }
  // The seed first fast-forwards to the remote's main, which earlier pushes from the clone may
  // have moved. Otherwise its push would be rejected as not a fast-forward. Each call leaves the
  // remote one commit ahead of what the clone last fetched.
  void advance_remote(const std::string& content) {
    git_ok(seed_dir, {"pull", "-q", "--ff-only", bare, "main"});
    write(seed_dir + "/f.txt", content);
    commit_all(seed_dir);
    git_ok(seed_dir, {"push", "-q", bare, "main"});
  }

  std::string bare, clone, seed_dir;
  orvem::testing::TempDir bin;
};

TEST_F(GitRemoteTest, FetchPullAndPush) {
  advance_remote("2\n");
  ok("git_fetch", repo_arg(clone));
  // Only after the fetch does the clone see the new upstream commit, so it is one behind, and it
  // is back to zero once the fast-forward pull has run.
  EXPECT_EQ(ok("git_status", repo_arg(clone))["behind"], 1);
  ok("git_pull_ff_only", repo_arg(clone));
  EXPECT_EQ(ok("git_status", repo_arg(clone))["behind"], 0);

  write(clone + "/g.txt", "g\n");
  commit_all(clone);
  EXPECT_EQ(ok("git_push", repo_arg(clone)).dump(), R"({"remote":"origin","branch":"main","pushed":true})");
  EXPECT_EQ(git_ok(bare, {"rev-parse", "main"}), git_ok(clone, {"rev-parse", "HEAD"}));

  // Diverged: no fast-forward, nothing merged; a push is rejected.
  advance_remote("3\n");
  write(clone + "/h.txt", "h\n");
  // Remote and clone now each hold a commit the other lacks, so neither a fast-forward pull nor a
  // plain push can succeed.
  const std::string mine = commit_all(clone);
  ok("git_fetch", repo_arg(clone));
  const std::string pull = error("git_pull_ff_only", repo_arg(clone));
  EXPECT_EQ(pull.rfind("git pull --ff-only failed: ", 0), 0u) << pull;
  // The failed pull must leave HEAD on the local commit: nothing was merged or reset.
  EXPECT_EQ(git_ok(clone, {"rev-parse", "HEAD"}).substr(0, 40), mine);
  const std::string push = error("git_push", repo_arg(clone));
  EXPECT_EQ(push.rfind("git push failed: ", 0), 0u) << push;
  EXPECT_NE(push.find("rejected"), std::string::npos) << push;

  // Without an upstream nothing is pushed.
  git_ok(clone, {"checkout", "-q", "-b", "lonely"});
  // Only the upstream lookup is recorded, so a branch without an upstream is refused before any
  // git push is spawned.
  testing::RecordingGit recorder;
  EXPECT_EQ(error("git_push", repo_arg(clone)),
            "no upstream configured. Run `git push -u <remote> <branch>` in the terminal first.");
  EXPECT_EQ(recorder.runs(), (std::vector<std::vector<std::string>>{
                                 {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}}));
}

TEST_F(GitRemoteTest, StashWithUntrackedFiles) {
  write(clone + "/f.txt", "changed\n");
  write(clone + "/new.txt", "untracked\n");
  // Both the tracked change and the untracked new.txt must be stashed. The empty porcelain status
  // right after proves that the untracked file went too.
  ok("git_stash_push", repo_arg(clone));
  EXPECT_EQ(git_ok(clone, {"status", "--porcelain"}), "");
  EXPECT_EQ(ok("git_status", repo_arg(clone))["stashCount"], 1);
  ok("git_stash_pop", repo_arg(clone));
  EXPECT_TRUE(std::filesystem::exists(clone + "/new.txt"));
  // With the stash now empty, a second pop fails, and the error carries the fixed prefix followed
  // by git's own text.
  const std::string empty = error("git_stash_pop", repo_arg(clone));
  EXPECT_EQ(empty.rfind("git stash pop failed: ", 0), 0u) << empty;
}

TEST_F(GitRemoteTest, BranchesWorktreesAndCheckout) {
  git_ok(clone, {"branch", "feature"});
  git_ok(clone, {"branch", "Apple"});
  git_ok(clone, {"worktree", "add", "-q", root.path() + "/wt-feature", "feature"});
  git_ok(clone, {"worktree", "add", "-q", "--detach", root.path() + "/wt-detached", "HEAD"});
  const std::string head7 = git_ok(clone, {"rev-parse", "HEAD"}).substr(0, 7);

  const Json list = ok("git_list_branches", repo_arg(clone));
  std::string names;
  for (const auto& b : list["branches"]) names += b["name"].get<std::string>() + "/" + b["kind"].get<std::string>() + " ";
  // Local branches come first, then the branches checked out in other worktrees. That is why
  // feature is listed there and not among local, and why the detached worktree gets a name built
  // from its short sha. Remote-tracking branches come last.
  EXPECT_EQ(names, "Apple/local main/local (detached @ " + head7 + ")/worktree feature/worktree origin/dev/remote ");
  const Json& main_entry = list["branches"][1];
  EXPECT_EQ(main_entry.dump(), R"({"name":"main","kind":"local","worktreePath":null,"isHead":true,"isDetached":false})");
  EXPECT_EQ(list["branches"][3]["worktreePath"], root.path() + "/wt-feature");
  EXPECT_EQ(list["branches"][2]["isDetached"], true);

  // A name that is no branch but a modified file: an error, and the file keeps its changes.
  write(clone + "/f.txt", "precious\n");
  // f.txt is a modified file, not a branch. The call must fail rather than check out the path,
  // which would overwrite the file; the read below checks that its content is kept.
  const std::string e = error("git_checkout_branch", {{"repoRoot", clone}, {"branch", "f.txt"}});
  EXPECT_EQ(e.rfind("git checkout failed: ", 0), 0u) << e;
  std::ifstream f(clone + "/f.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "precious\n");

  // A branch named like an option, as a downloaded repository can hold one: listed as a name, and
  // checking it out is refused before git runs (it would read "--orphan=x" as an option).
  write(clone + "/.git/refs/heads/--orphan=x", git_ok(clone, {"rev-parse", "HEAD"}));
  bool listed = false;
  const Json with_option_like = ok("git_list_branches", repo_arg(clone));
  for (const auto& b : with_option_like["branches"]) listed = listed || b["name"] == "--orphan=x";
  EXPECT_TRUE(listed);
  // The recorder staying empty shows that names starting with a dash, and the empty name, are
  // refused before git runs.
  testing::RecordingGit recorder;
  EXPECT_EQ(error("git_checkout_branch", {{"repoRoot", clone}, {"branch", "--orphan=x"}}), "invalid path: --orphan=x");
  EXPECT_EQ(error("git_checkout_branch", {{"repoRoot", clone}, {"branch", "-b"}}), "invalid path: -b");
  EXPECT_EQ(error("git_checkout_branch", {{"repoRoot", clone}, {"branch", ""}}), "invalid path: ");
  EXPECT_TRUE(recorder.runs().empty());
  ok("git_checkout_branch", {{"repoRoot", clone}, {"branch", "Apple"}});
  EXPECT_EQ(git_ok(clone, {"branch", "--show-current"}), "Apple\n");

  // After detaching the main worktree, the entry marked as HEAD must also be marked detached.
  git_ok(clone, {"checkout", "-q", "--detach"});
  const Json detached = ok("git_list_branches", repo_arg(clone));
  bool found = false;
  for (const auto& b : detached["branches"]) {
    if (b["isHead"] == true) {
      found = true;
      EXPECT_EQ(b["isDetached"], true);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(GitRemoteTest, RemoteUrls) {
  // With no name given, and with a null name, the URL is that of the remote the clone came from.
  EXPECT_EQ(ok("git_remote_url", repo_arg(clone)), bare);
  EXPECT_EQ(ok("git_remote_url", {{"repoRoot", clone}, {"name", nullptr}}), bare);
  testing::RecordingGit recorder;
  // Each of these names is refused without running git, as the empty record proves, and the reply
  // is null rather than an error. Among them, 65 characters is one too long.
  for (const std::string& name : std::vector<std::string>{"", "has space", std::string(65, 'a'), "a;b"}) {
    EXPECT_EQ(ok("git_remote_url", {{"repoRoot", clone}, {"name", name}}), nullptr) << name;
  }
  EXPECT_TRUE(recorder.runs().empty());
  // A well-formed name that git does not know also yields null.
  EXPECT_EQ(ok("git_remote_url", {{"repoRoot", clone}, {"name", "upstream"}}), nullptr);
}

TEST_F(GitRemoteTest, CredentialAndHostKeyFailures) {
  git_ok(clone, {"remote", "add", "sshremote", "ssh://git@example.invalid/repo.git"});
  // Makes main fetch from the ssh remote, so the fake ssh named in GIT_SSH_COMMAND is what git
  // runs.
  git_ok(clone, {"config", "branch.main.remote", "sshremote"});
  struct Case {
    std::string ssh_says, message;
  } cases[] = {
      {"git@example.invalid: Permission denied (publickey).",
       "authentication required: git@example.invalid: Permission denied (publickey).. Configure a credential helper "
       "or SSH key."},
      {"Host key verification failed.",
       "host key verification failed. Run the command once in the terminal to trust the host."},
  };
  // The fake ssh prints the case's text to stderr and exits 255. The classified message embeds
  // that text, so "(publickey)." followed by ". Configure" gives the doubled period.
  for (const auto& c : cases) {
    ::setenv("GIT_SSH_COMMAND", write_script(bin, "ssh", "echo '" + c.ssh_says + "' >&2\nexit 255\n").c_str(), 1);
    EXPECT_EQ(error("git_fetch", repo_arg(clone)), c.message);
  }
  ::unsetenv("GIT_SSH_COMMAND");

  Http401Server server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/repo.git";
  git_ok(clone, {"remote", "set-url", "sshremote", url});
  // The server demands Basic credentials, and with no helper and prompts disabled, git fails on
  // reading a username. That failure is reported as an authentication error that names the URL
  // with its port.
  const std::string e = error("git_fetch", repo_arg(clone));
  EXPECT_EQ(e, "authentication required: fatal: could not read Username for 'http://127.0.0.1:" +
                   std::to_string(server.port()) +
                   "': terminal prompts disabled. Configure a credential helper or SSH key.");
}

TEST_F(GitRemoteTest, AHangingFetchIsEnded) {
  git_ok(clone, {"remote", "set-url", "origin", "ssh://git@example.invalid/repo.git"});
  ::setenv("GIT_SSH_COMMAND", write_script(bin, "ssh", "sleep 300 &\nsleep 300\n").c_str(), 1);
  git_timeouts().network = std::chrono::seconds(1);
  git_timeouts().term_grace = std::chrono::milliseconds(300);
  const auto t0 = std::chrono::steady_clock::now();
  // The timeout message is the operation's prefix followed by " timed out".
  EXPECT_EQ(error("git_fetch", repo_arg(clone)), "git fetch failed timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));  // ssh would hang 300 s
  // No lock file is left behind: the next command works.
  EXPECT_EQ(ok("git_status", repo_arg(clone))["branch"], "main");
}

}  // namespace
}  // namespace orvem::git
