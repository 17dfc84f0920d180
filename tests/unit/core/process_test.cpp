// The spawning helper against real programs (/bin/sh, cat, sleep) and a real pseudo-terminal.
#include "core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace orvem::proc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the script through /bin/sh -c.
SpawnOptions sh(std::string script) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  return o;
}

// On failure the error text is recorded as a test failure and an empty RunOutput is returned, so
// the calling test goes on to its own checks.
RunOutput run_ok(SpawnOptions o, RunOptions r = {}) {
  auto res = run(std::move(o), r);
  EXPECT_TRUE(res.ok()) << res.error();
  return res.ok() ? std::move(res).value() : RunOutput{};
}

// Fields of /proc/<pid>/stat after the command name: [0] state, [1] ppid, [2] pgrp, [3] session,
// [4] tty_nr.
std::vector<long> stat_fields(const std::string& stat_line) {
  std::vector<long> out;
  // The command name sits in parentheses and may itself contain spaces or ')', so the split is at
  // the last ')'; the fields start two characters later, after ") ".
  const auto close = stat_line.rfind(')');
  if (close == std::string::npos) return out;
  std::istringstream in(stat_line.substr(close + 2));
  std::string state;
  in >> state;
  // The state letter is stored as its character code, so callers compare fields[0] with 'Z'.
  out.push_back(state[0]);
  long v;
  // Stops early if the line is short, so callers check the size before indexing.
  for (int i = 0; i < 4 && in >> v; ++i) out.push_back(v);
  return out;
}

// A process that is gone or left only as a zombie of someone else (init reaps it there).
bool process_ended(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No stat file means the process is fully gone.
  if (!std::getline(f, line)) return true;
  const auto fields = stat_fields(line);
  // A zombie whose parent is this test program is not ended, because only this process can reap
  // it.
  return !fields.empty() && fields[0] == 'Z' && fields[1] != ::getpid();
}

// Polls every 10 ms until the limit, then checks once more, so a predicate that becomes true just
// at the deadline still counts.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/orvem_proc_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner full rights back first, so remove_all can enter a folder a test made
    // unreadable.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
  }
};

// A stream is marked truncated only when more bytes arrive than its cap: "12345" with cap 5 is
// whole, "123456" is cut to 5. SIZE_MAX means no cap, and the exit code must be the script's own.
TEST(Run, KeepsEachStreamUpToItsCapAndTheRealExitCode) {
  struct Case {
    const char* script;
    size_t out_cap, err_cap;
    size_t out_len, err_len;
    bool out_trunc, err_trunc;
    int code;
  };
  const Case cases[] = {
      // Far past the pipe buffer on both streams at once: read concurrently, no deadlock.
      {"head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3", 1000, 70000, 1000, 70000, true, true, 3},
      {"printf 12345; printf ab >&2", 5, 2, 5, 2, false, false, 0},
      {"printf 123456; exit 7", 5, 0, 5, 0, true, false, 7},
      {"printf abc >&2; exit 1", SIZE_MAX, SIZE_MAX, 0, 3, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    RunOptions r;
    r.stdout_cap = c.out_cap;
    r.stderr_cap = c.err_cap;
    const auto out = run_ok(sh(c.script), r);
    EXPECT_EQ(out.stdout_bytes.size(), c.out_len);
    EXPECT_EQ(out.stderr_bytes.size(), c.err_len);
    EXPECT_EQ(out.stdout_truncated, c.out_trunc);
    EXPECT_EQ(out.stderr_truncated, c.err_trunc);
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.status.code, c.code);
  }
}

TEST(Run, TimeOutEndsTheWholeGroupIncludingDescendantsHoldingThePipes) {
  for (bool session : {false, true}) {
    SCOPED_TRACE(session ? "new session" : "new process group");
    // The shell prints its background sleep's pid, then sleeps too; both share the child's group
    // or session and hold its pipes.
    auto o = sh("sleep 100 & echo $!; sleep 100");
    o.new_process_group = !session;
    o.new_session = session;
    RunOptions r;
    r.timeout = 300ms;
    r.drain_grace = 300ms;
    const auto t0 = Clock::now();
    const auto out = run_ok(o, r);
    // The bound only tells "returned after the time-out" from "waited for sleep 100".
    EXPECT_LT(Clock::now() - t0, 10s);
    EXPECT_TRUE(out.timed_out);
    // A timed-out child is killed with SIGKILL, so the status has a signal and no exit code.
    EXPECT_EQ(out.status.signal, SIGKILL);
    EXPECT_FALSE(out.status.code);
    const pid_t bg = std::atoi(out.stdout_bytes.c_str());
    ASSERT_GT(bg, 1);
    // The background sleep must also die. Its parent was the shell, so it is polled until it is
    // gone or left as a zombie that this process cannot reap.
    EXPECT_TRUE(eventually([&] { return process_ended(bg); })) << "background sleep survived";
  }
}

// Without a group or session of its own, the time-out signal goes to the child's pid alone.
TEST(Run, TimeOutWithoutAGroupKillsTheChildOnly) {
  SpawnOptions o;
  o.program = "sleep";
  o.args = {"100"};
  RunOptions r;
  r.timeout = 200ms;
  r.drain_grace = 200ms;
  const auto t0 = Clock::now();
  const auto out = run_ok(o, r);
  EXPECT_LT(Clock::now() - t0, 10s);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.status.signal, SIGKILL);
}

// The shell exits at once while the background sleep keeps stdout open for 3 s. run must return
// after the 200 ms grace, well under the 2500 ms bound.
TEST(Run, ChildThatExitedIsNotHeldUpByADescendantKeepingThePipes) {
  // No time-out at all: only the drain grace bounds the wait. The descendant is left alone.
  auto o = sh("sleep 3 & echo started");
  RunOptions r;
  r.drain_grace = 200ms;
  const auto t0 = Clock::now();
  const auto out = run_ok(o, r);
  EXPECT_LT(Clock::now() - t0, 2500ms);
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.status.code, 0);
  EXPECT_EQ(out.stdout_bytes, "started\n");
}

// A 1 MiB input through cat is far larger than a pipe's buffer, so input has to be written while
// output is read, or both sides block.
TEST(Run, FeedsStandardInputWhileReadingOutput) {
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  SpawnOptions o;
  o.program = "cat";
  RunOptions r;
  r.stdin_data = big;
  const auto out = run_ok(o, r);
  EXPECT_EQ(out.stdout_bytes, big);
  EXPECT_EQ(out.status.code, 0);
}

// The shell closes its standard input before reading anything, so writing the 4 MiB input fails.
// run must still finish and report the child's output and exit code.
TEST(Run, ChildThatDoesNotReadItsInputEndsTheWriteQuietly) {
  // SIGPIPE is at its default in this test program: a write to the closed pipe must not end us.
  ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  RunOptions r;
  r.stdin_data = std::string(4 << 20, 'x');
  const auto out = run_ok(sh("exec 0<&-; echo done"), r);
  EXPECT_EQ(out.stdout_bytes, "done\n");
  EXPECT_EQ(out.status.code, 0);
}

TEST(Run, WorksWhenTheParentHasNoStandardInput) {
  // With fd 0 closed a new pipe lands on 0; it must still reach the child as a clean descriptor.
  const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  ::close(0);
  RunOptions r;
  r.stdin_data = "abc";
  SpawnOptions o;
  o.program = "cat";
  auto res = run(o, r);
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->stdout_bytes, "abc");
}

// A plain descriptor, a copy of it at 200 or above and a close-on-exec one are all open in this
// process while the child is spawned under each standard-stream mode.
TEST(Spawn, ChildGetsOnlyItsStandardDescriptors) {
  // Neither an O_CLOEXEC descriptor nor a plain one opened by another part of the program may leak.
  const int plain = ::open("/dev/null", O_RDONLY);
  const int high = ::fcntl(plain, F_DUPFD, 200);
  const int cloexec = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 3);
  ASSERT_GE(high, 200);
  ASSERT_GE(cloexec, 3);
  for (Stdio mode : {Stdio::Pipe, Stdio::Null, Stdio::Inherit}) {
    SpawnOptions o;
    o.program = "sleep";
    o.args = {"100"};
    o.stdin_mode = o.stdout_mode = o.stderr_mode = mode;
    auto child = spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    // Read from outside, so the listing itself opens nothing in the child.
    std::set<std::string> fds;
    const std::string dir = "/proc/" + std::to_string((*child)->pid()) + "/fd";
    EXPECT_TRUE(eventually([&] {
      // The exec renames the process before it closes the close-on-exec descriptors, so wait until
      // sleep is asleep: by then the exec is over.
      std::ifstream stat("/proc/" + std::to_string((*child)->pid()) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close_paren = line.rfind(')');
      const bool asleep = line.find("(sleep)") != std::string::npos && close_paren != std::string::npos &&
                          line.size() > close_paren + 2 && line[close_paren + 2] == 'S';
      if (!asleep) return false;
      fds.clear();
      std::error_code ec;
      for (auto& e : std::filesystem::directory_iterator(dir, ec)) fds.insert(e.path().filename());
      return true;
    }));
    if (mode == Stdio::Inherit) {
      // Whatever of 0..2 this test program itself was given, nothing more.
      for (auto& fd : fds) EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2") << fd;
    } else {
      // With Pipe or Null, the child must hold exactly descriptors 0, 1 and 2.
      EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
    }
    (*child)->kill(SIGKILL);
    (*child)->wait();
  }
  ::close(plain);
  ::close(high);
  ::close(cloexec);
}

// SIGPIPE and SIGINT are ignored and SIGUSR1 and SIGTERM blocked around the spawn; the child cat
// prints its own status, whose all-zero SigIgn and SigBlk masks show nothing was carried over. The
// parent's state is restored before the checks.
TEST(Spawn, SignalDispositionsAndMaskAreResetInTheChild) {
  // The parent ignores SIGPIPE (as the program does) and blocks SIGUSR1 and SIGTERM in this thread.
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  auto old_int = ::signal(SIGINT, SIG_IGN);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  SpawnOptions o;
  o.program = "cat";
  o.args = {"/proc/self/status"};
  const auto status = run_ok(o).stdout_bytes;

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::signal(SIGPIPE, old_pipe);
  ::signal(SIGINT, old_int);

  EXPECT_NE(status.find("SigIgn:\t0000000000000000\n"), std::string::npos) << status;
  EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
}

// Errors read as the system's message followed by "(os error N)". An empty name and a missing cwd
// give ENOENT, a file without the execute bit gives EACCES whether named by path or found on PATH,
// and a PATH holding only the temp folder hides sh.
TEST(Spawn, MissingOrUnrunnableProgramGivesTheOsErrorText) {
  TempDir dir;
  const std::string not_exec = dir.path + "/data.txt";
  std::ofstream(not_exec) << "x";
  ::chmod(not_exec.c_str(), 0644);
  struct Case {
    std::string program;
    std::optional<std::string> cwd;
    std::optional<std::vector<std::string>> env;
    const char* text;
  };
  const Case cases[] = {
      {"orvem-no-such-program", {}, {}, "No such file or directory (os error 2)"},
      {"/nonexistent/prog", {}, {}, "No such file or directory (os error 2)"},
      {"", {}, {}, "No such file or directory (os error 2)"},
      {"sh", "/nonexistent-folder", {}, "No such file or directory (os error 2)"},
      {not_exec, {}, {}, "Permission denied (os error 13)"},
      {"data.txt", {}, std::vector<std::string>{"PATH=" + dir.path}, "Permission denied (os error 13)"},
      // The child's PATH is the one searched: without it nothing is found.
      {"sh", {}, std::vector<std::string>{"PATH=" + dir.path}, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    SpawnOptions o;
    o.program = c.program;
    o.cwd = c.cwd;
    o.env = c.env;
    auto res = spawn(o);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), c.text);
  }
}

TEST(Spawn, RunsInTheGivenFolderWithTheGivenEnvironmentAndArgv0) {
  TempDir dir;
  const std::string bin = dir.path + "/bin";
  std::filesystem::create_directory(bin);
  {
    std::ofstream f(bin + "/orvem-greet");
    f << "#!/bin/sh\necho \"greet $FOO $(pwd)\"\n";
  }
  ::chmod((bin + "/orvem-greet").c_str(), 0755);

  SpawnOptions o;
  o.program = "orvem-greet";  // found only on the child's PATH
  o.cwd = dir.path;
  o.env = std::vector<std::string>{"FOO=bar", "PATH=/usr/bin:/bin:" + bin};
  auto out = run_ok(o);
  // Compared against the canonical path because the script's pwd prints the folder with symlinks
  // resolved.
  EXPECT_EQ(out.stdout_bytes, "greet bar " + std::filesystem::canonical(dir.path).string() + "\n");

  // A relative PATH entry is looked up from the child's folder.
  o.env = std::vector<std::string>{"PATH=/usr/bin:/bin:bin"};
  EXPECT_EQ(run_ok(o).stdout_bytes.rfind("greet  ", 0), 0u);

  SpawnOptions e;
  e.program = "/usr/bin/env";
  e.env = std::vector<std::string>{"ONLY=this"};
  // A given environment replaces the whole of it: env prints only the one variable.
  EXPECT_EQ(run_ok(e).stdout_bytes, "ONLY=this\n");

  SpawnOptions a;
  a.program = "cat";
  a.argv0 = "orvem-cat";
  a.args = {"/proc/self/cmdline"};
  // cmdline is NUL-separated: "orvem-cat" (9) + NUL + "/proc/self/cmdline" (18) + NUL = 29 bytes,
  // with argv0 replacing the program name.
  EXPECT_EQ(run_ok(a).stdout_bytes, std::string("orvem-cat\0/proc/self/cmdline\0", 29));
}

// The process group id equals the child's pid when it has a new session or a new group; the
// session id equals it only for a new session. With neither, the child stays in this test
// program's group.
TEST(Spawn, NewSessionAndNewProcessGroup) {
  struct Case {
    bool session, group;
  };
  for (const auto c : {Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << "session " << c.session << " group " << c.group);
    SpawnOptions o;
    o.program = "cat";
    o.args = {"/proc/self/stat"};
    o.stdout_mode = Stdio::Pipe;
    o.new_session = c.session;
    o.new_process_group = c.group;
    auto child = spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read_retry((*child)->stdout_fd().get(), buf, sizeof buf)) > 0) text.append(buf, n);
    EXPECT_EQ((*child)->wait().code, 0);
    const auto f = stat_fields(text);
    ASSERT_EQ(f.size(), 5u) << text;
    const pid_t pid = (*child)->pid();
    EXPECT_EQ(f[2] == pid, c.session || c.group) << "pgrp";
    EXPECT_EQ(f[3] == pid, c.session) << "session";
    EXPECT_EQ((*child)->leads_group(), c.session || c.group);
  }
}

TEST(Spawn, ControllingTerminalIsThePseudoTerminalGiven) {
  // O_NOCTTY keeps the master from becoming this process's controlling terminal; the slave's
  // st_rdev is later compared with the child's tty_nr.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  char name[128];
  ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
  struct stat st {};
  ASSERT_EQ(::stat(name, &st), 0);

  SpawnOptions o = sh("cat /proc/self/stat; tty");
  o.controlling_tty = name;
  o.new_session = true;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  // Output goes to the terminal, so there is no stdout pipe.
  EXPECT_FALSE((*child)->stdout_fd().valid());

  // Read the terminal until every slave descriptor is closed (EIO) or a generous limit passes.
  std::string text;
  const auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    // The 100 ms poll timeout lets the loop check its deadline even when nothing arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[1024];
    const ssize_t n = read_retry(master, buf, sizeof buf);
    // Reading the master fails once every slave descriptor is closed, which ends the loop.
    if (n <= 0) break;
    text.append(buf, n);
  }
  ::close(master);
  (*child)->wait();
  const auto f = stat_fields(text);
  ASSERT_EQ(f.size(), 5u) << text;
  EXPECT_EQ(f[3], (*child)->pid()) << "the shell leads its session";
  EXPECT_EQ(static_cast<dev_t>(f[4]), st.st_rdev) << "tty_nr is the slave";
  // tty prints the slave's name, and the terminal turns its newline into "\r\n".
  EXPECT_NE(text.find(std::string(name) + "\r\n"), std::string::npos) << text;
}

// While the child runs, try_wait and wait_for return nothing. One thread blocks in wait while the
// main thread sends SIGTERM; the waiter must see that signal, and every later call returns the
// stored status at once.
TEST(Child, WaitInOneThreadWhileAnotherKills) {
  SpawnOptions o;
  o.program = "sleep";
  o.args = {"100"};
  auto child = spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  Child& c = **child;
  EXPECT_FALSE(c.try_wait());
  EXPECT_FALSE(c.wait_for(50ms));
  ExitStatus seen;
  std::thread waiter([&] { seen = c.wait(); });
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(c.kill(SIGTERM));
  waiter.join();
  EXPECT_EQ(seen.signal, SIGTERM);
  EXPECT_TRUE(c.reaped());
  // Later waits return the same status at once.
  EXPECT_EQ(c.wait().signal, SIGTERM);
  EXPECT_EQ(c.try_wait()->signal, SIGTERM);
}

TEST(Child, HugeWaitsMeanNoLimit) {
  SpawnOptions o;
  o.program = "sleep";
  o.args = {"0.1"};
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  // The largest duration must be taken as no limit, not overflow when added to the current time,
  // for both wait_for and run's two timings.
  const auto s = (*child)->wait_for(std::chrono::milliseconds::max());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->code, 0);

  RunOptions r;
  r.timeout = std::chrono::milliseconds::max();
  r.drain_grace = std::chrono::milliseconds::max();
  const auto out = run_ok(sh("echo ok"), r);
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.stdout_bytes, "ok\n");
}

// After the reap both kill and kill_group must return false and send nothing. The bystander, still
// alive at wait_for(0ms), shows that no signal reached this test's own group.
TEST(Child, SignalsAfterTheReapReachNobody) {
  // A sacrificial process in this test's own group stands for whoever might get the pid next.
  SpawnOptions bystander_opts;
  bystander_opts.program = "sleep";
  bystander_opts.args = {"100"};
  auto bystander = spawn(bystander_opts);
  ASSERT_TRUE(bystander.ok());

  for (bool group : {false, true}) {
    SpawnOptions o;
    o.program = "true";
    o.new_process_group = group;
    auto child = spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ((*child)->wait().code, 0);
    EXPECT_FALSE((*child)->kill(SIGKILL));
    EXPECT_FALSE((*child)->kill_group(SIGKILL));
  }
  // A child without a group of its own never signals a group (it would be ours).
  SpawnOptions plain;
  plain.program = "sleep";
  plain.args = {"100"};
  auto p = spawn(plain);
  ASSERT_TRUE(p.ok());
  // A child started without its own group refuses kill_group, since its group is this test
  // program's.
  EXPECT_FALSE((*p)->kill_group(SIGKILL));
  EXPECT_FALSE((*bystander)->wait_for(0ms)) << "the bystander was signalled";
  EXPECT_TRUE((*p)->kill(SIGKILL));
  EXPECT_TRUE((*bystander)->kill(SIGKILL));
  EXPECT_EQ((*p)->wait().signal, SIGKILL);
  EXPECT_EQ((*bystander)->wait().signal, SIGKILL);
}

TEST(Child, DestroyedWhileRunningIsReapedLater) {
  SpawnOptions o;
  o.program = "sleep";
  o.args = {"100"};
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  const pid_t pid = (*child)->pid();
  const auto t0 = Clock::now();
  // Destroying the Child must return promptly and leave the process running.
  child->reset();
  EXPECT_LT(Clock::now() - t0, 30s) << "the destructor waited for the child";
  // Not killed by the destructor; still unreaped, so its pid is safe to signal from here.
  EXPECT_FALSE(process_ended(pid));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }))
      << "left as a zombie";
}

TEST(Child, PipesCarryDataBothWays) {
  SpawnOptions o;
  o.program = "tr";
  o.args = {"a-z", "A-Z"};
  o.stdin_mode = Stdio::Pipe;
  o.stdout_mode = Stdio::Pipe;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  const std::string msg = "hello pipe";
  ASSERT_TRUE(write_all((*child)->stdin_fd().get(), msg.data(), msg.size()));
  (*child)->stdin_fd().reset();
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = read_retry((*child)->stdout_fd().get(), buf, sizeof buf)) > 0) got.append(buf, n);
  EXPECT_EQ(got, "HELLO PIPE");
  EXPECT_TRUE((*child)->wait().success());
}

// The read end is closed before the write. write_all must fail with EPIPE, the default SIGPIPE
// must not end the test program, and no SIGPIPE may be left pending.
TEST(WriteAll, ReaderGoneGivesEpipeNotSignal) {
  ASSERT_EQ(::signal(SIGPIPE, SIG_DFL), SIG_DFL);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_FALSE(write_all(fds[1], "x", 1));
  EXPECT_EQ(errno, EPIPE);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  ::close(fds[1]);
}

}  // namespace
}  // namespace orvem::proc
