#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <variant>

#include "core/log.h"
#include "core/os_error.h"
#include "core/thread.h"

extern char** environ;

namespace orvem::proc {

namespace {

// glibc 2.36 has no P_PIDFD in <sys/wait.h>; the kernel's value is stable.
constexpr idtype_t kPidfdIdType = static_cast<idtype_t>(3);

using Clock = std::chrono::steady_clock;

// Called through syscall(): glibc 2.36's <sys/pidfd.h> declares these without C linkage for C++.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u)); }

ExitStatus status_from(const siginfo_t& info) {
  ExitStatus s;
  if (info.si_code == CLD_EXITED) {
    s.code = info.si_status;
  } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    s.signal = info.si_status;
  }
  return s;
}

// Milliseconds until `deadline` for poll(), rounded up so that a wake-up is never early.
int poll_ms_until(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Now + `d`, saturating, so that a time-out of milliseconds::max() means "never" rather than the past.
Clock::time_point deadline_after(Clock::time_point from, std::chrono::milliseconds d) {
  if (d <= std::chrono::milliseconds::zero()) return from;
  if (d >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - from)) {
    return Clock::time_point::max();
  }
  return from + d;
}

// Waits for `fd` to become readable; false when `deadline` passed first (never, with `forever`).
bool poll_readable(int fd, Clock::time_point deadline, bool forever) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, forever ? -1 : poll_ms_until(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return true;  // let the caller's waitid report what is wrong
  }
}

// Keeps a descriptor out of 0..2, where a dup2 onto itself in the child would keep O_CLOEXEC set.
bool lift_above_stdio(UniqueFd& fd) {
  if (fd.get() > 2) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

// A pipe with both ends O_CLOEXEC and above the standard descriptors; the error text on failure.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(last_os_error());
  UniqueFd r(fds[0]), w(fds[1]);
  if (!lift_above_stdio(r) || !lift_above_stdio(w)) return err(last_os_error());
  return std::pair<UniqueFd, UniqueFd>(std::move(r), std::move(w));
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The program path to execute, or an errno value. Mirrors execvp's search (empty entries mean the
// current folder; EACCES wins over ENOENT) but over the child's PATH, relative to the child's folder.
std::variant<std::string, int> resolve_program(const SpawnOptions& opts) {
  const std::string& name = opts.program;
  if (name.empty()) return ENOENT;
  if (name.find('/') != std::string::npos) return name;

  std::optional<std::string> path;
  if (opts.env) {
    for (const auto& kv : *opts.env) {
      if (kv.rfind("PATH=", 0) == 0) path = kv.substr(5);  // the last one wins, as getenv's would not
    }
  } else if (const char* p = ::getenv("PATH")) {
    path = p;
  }
  if (!path) path = "/bin:/usr/bin";  // glibc's default when PATH is unset

  bool denied = false;
  size_t start = 0;
  for (;;) {
    const size_t colon = path->find(':', start);
    std::string dir = path->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = join_path(dir, name);
    // A relative candidate is resolved by the child after its chdir, so check it from there too.
    const std::string probe =
        (candidate[0] != '/' && opts.cwd) ? join_path(*opts.cwd, candidate) : candidate;
    struct stat st {};
    if (::stat(probe.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(probe.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return denied ? EACCES : ENOENT;
}

// Owns a posix_spawn attribute or file-action object for the length of one spawn.
struct SpawnAttr {
  posix_spawnattr_t a;
  SpawnAttr() { posix_spawnattr_init(&a); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

// Reaps children whose Child was destroyed while they still ran. One thread for all of them, so
// abandoned children cost a pidfd each rather than a thread each.
class Reaper {
 public:
  static Reaper& get() {
    static auto* r = new Reaper();  // never destroyed: children may be abandoned during exit
    return *r;
  }

  // Takes the pidfd of an unreaped child. False when the reaper could not be started.
  bool adopt(UniqueFd pidfd) {
    std::lock_guard g(mu_);
    if (!start_locked()) return false;
    pending_.push_back(std::move(pidfd));
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
    return true;
  }

 private:
  bool start_locked() {
    if (started_) return true;
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) return false;
    auto t = NamedThread::spawn("process reaper", 256 * 1024, [this] { loop(); });
    if (!t) {
      wake_.reset();
      return false;
    }
    t->detach();
    started_ = true;
    return true;
  }

  void loop() {
    std::vector<UniqueFd> watched;
    std::vector<pollfd> pfds;
    for (;;) {
      pfds.clear();
      pfds.push_back({wake_.get(), POLLIN, 0});
      for (auto& fd : watched) pfds.push_back({fd.get(), POLLIN, 0});
      if (::poll(pfds.data(), pfds.size(), -1) < 0) continue;  // EINTR
      if (pfds[0].revents) {
        uint64_t v;
        [[maybe_unused]] auto n = ::read(wake_.get(), &v, sizeof v);
        std::lock_guard g(mu_);
        for (auto& fd : pending_) watched.push_back(std::move(fd));
        pending_.clear();
      }
      for (size_t i = 1; i < pfds.size(); ++i) {
        if (!pfds[i].revents) continue;
        siginfo_t info{};
        const int rc = ::waitid(kPidfdIdType, static_cast<id_t>(pfds[i].fd), &info, WEXITED | WNOHANG);
        if ((rc == 0 && info.si_pid != 0) || (rc < 0 && errno != EINTR)) {
          std::erase_if(watched, [fd = pfds[i].fd](const UniqueFd& u) { return u.get() == fd; });
        }
      }
    }
  }

  std::mutex mu_;
  bool started_ = false;
  UniqueFd wake_;
  std::vector<UniqueFd> pending_;
};

// Writes once, turning a vanished reader into EPIPE without a SIGPIPE even where it is not ignored:
// the signal is blocked for this thread and a SIGPIPE our write raised is taken back before unblocking.
ssize_t write_no_sigpipe(int fd, const void* data, size_t len) {
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  const ssize_t n = ::write(fd, data, len);
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending && !sigismember(&old_mask, SIGPIPE)) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

}  // namespace

struct Child::Impl {
  mutable std::mutex mu;  // guards status and every reap, so kill_group never races a reap
  std::optional<ExitStatus> status;
};

Child::Child() : impl_(std::make_unique<Impl>()) {}

Child::~Child() {
  if (!pidfd_) return;
  {
    std::lock_guard g(impl_->mu);
    if (impl_->status || try_reap_locked()) return;
  }
  if (!Reaper::get().adopt(std::move(pidfd_))) {
    log::warn("orvem_lib::core::process", "could not start the reaper; child " + std::to_string(pid_) +
                                              " is left unreaped");
  }
}

std::optional<ExitStatus> Child::try_reap_locked() {
  if (impl_->status) return impl_->status;
  siginfo_t info{};
  for (;;) {
    const int rc = ::waitid(kPidfdIdType, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
    if (rc == 0) break;
    if (errno == EINTR) continue;
    // ECHILD: someone else reaped it, so its status is lost; it is gone all the same.
    impl_->status = ExitStatus{};
    return impl_->status;
  }
  if (info.si_pid == 0) return std::nullopt;
  impl_->status = status_from(info);
  return impl_->status;
}

std::optional<ExitStatus> Child::try_wait() {
  std::lock_guard g(impl_->mu);
  return try_reap_locked();
}

ExitStatus Child::wait() {
  for (;;) {
    if (auto s = try_wait()) return *s;
    // Block on the pidfd without the lock, so kill() and kill_group() stay available meanwhile.
    poll_readable(pidfd_.get(), {}, true);
  }
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = deadline_after(Clock::now(), timeout);
  for (;;) {
    if (auto s = try_wait()) return s;
    if (!poll_readable(pidfd_.get(), deadline, false)) return try_wait();
  }
}

bool Child::kill(int sig) {
  std::lock_guard g(impl_->mu);
  if (impl_->status) return false;
  return pidfd_send_signal(pidfd_.get(), sig) == 0;
}

bool Child::kill_group(int sig) {
  std::lock_guard g(impl_->mu);
  // Unreaped, the leader's pid (the group id) cannot have been given to anyone else.
  if (impl_->status || !leads_group_ || pid_ <= 1) return false;
  return ::kill(-pid_, sig) == 0;
}

bool Child::reaped() const {
  std::lock_guard g(impl_->mu);
  return impl_->status.has_value();
}

Result<std::unique_ptr<Child>> spawn(SpawnOptions opts) {
  if (opts.controlling_tty) opts.new_session = true;

  auto resolved = resolve_program(opts);
  if (auto* e = std::get_if<int>(&resolved)) return err(os_error_text(*e));
  const std::string exe = std::get<std::string>(std::move(resolved));

  std::unique_ptr<Child> child(new Child());
  child->leads_group_ = opts.new_session || opts.new_process_group;

  FileActions fa;
  // Child ends of pipes; they close in the parent when this function returns.
  UniqueFd child_ends[3];
  if (opts.controlling_tty) {
    // Opened after setsid and without O_NOCTTY, the terminal becomes the child's controlling one.
    int rc = posix_spawn_file_actions_addopen(&fa.fa, 0, opts.controlling_tty->c_str(), O_RDWR, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, 0, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, 0, 2);
    if (rc != 0) return err(os_error_text(rc));
  } else {
    const Stdio modes[3] = {opts.stdin_mode, opts.stdout_mode, opts.stderr_mode};
    UniqueFd* ours[3] = {&child->in_, &child->out_, &child->err_};
    for (int fd = 0; fd < 3; ++fd) {
      int rc = 0;
      if (modes[fd] == Stdio::Null) {
        rc = posix_spawn_file_actions_addopen(&fa.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
      } else if (modes[fd] == Stdio::Pipe) {
        auto p = make_pipe();
        if (!p) return std::move(p).take_error();
        auto& [r, w] = *p;
        child_ends[fd] = fd == 0 ? std::move(r) : std::move(w);
        *ours[fd] = fd == 0 ? std::move(w) : std::move(r);
        // dup2 onto 0..2 clears O_CLOEXEC on the copy the child keeps.
        rc = posix_spawn_file_actions_adddup2(&fa.fa, child_ends[fd].get(), fd);
      }
      if (rc != 0) return err(os_error_text(rc));
    }
  }
  if (opts.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&fa.fa, opts.cwd->c_str()); rc != 0) {
      return err(os_error_text(rc));
    }
  }
  // Whatever another thread opened without O_CLOEXEC stays out of the child.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3); rc != 0) return err(os_error_text(rc));

  SpawnAttr attr;
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (opts.new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (opts.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr.a, 0);
  }
  sigset_t all, none;
  sigemptyset(&all);
  // Every signal, by hand: glibc's sigfillset leaves out its two internal signals (32 and 33), and its
  // posix_spawn then sets those to SIG_IGN in the child, an ignore the exec'd program would inherit.
  constexpr int kBits = 8 * sizeof(all.__val[0]);
  for (int sig = 1; sig < _NSIG && sig <= kBits * static_cast<int>(std::size(all.__val)); ++sig) {
    all.__val[(sig - 1) / kBits] |= 1UL << ((sig - 1) % kBits);
  }
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr.a, &all);
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setflags(&attr.a, flags);

  const std::string argv0 = opts.argv0.value_or(opts.program);
  std::vector<char*> argv;
  argv.reserve(opts.args.size() + 2);
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (opts.env) {
    envp.reserve(opts.env->size() + 1);
    for (auto& kv : *opts.env) envp.push_back(const_cast<char*>(kv.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa.fa, &attr.a, argv.data(), opts.env ? envp.data() : environ);
  if (rc != 0) return err(os_error_text(rc));
  child->pid_ = pid;

  // Nothing in this program reaps a child it did not start, so `pid` is still ours (a zombie at worst).
  const int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    const std::string e = last_os_error();
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child->pid_ = -1;
    return err(e);
  }
  child->pidfd_.reset(pidfd);
  return child;
}

ssize_t read_retry(int fd, void* buf, size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool write_all(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = write_no_sigpipe(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // A non-blocking descriptor: wait until it takes more.
        pollfd pf{fd, POLLOUT, 0};
        if (::poll(&pf, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// One captured stream: keeps up to `cap` bytes and drops (but still reads) the rest.
struct Capture {
  UniqueFd* fd;
  std::string* out;
  bool* truncated;
  size_t cap;

  void take(const char* data, size_t n) {
    const size_t room = cap > out->size() ? cap - out->size() : 0;
    const size_t keep = std::min(room, n);
    out->append(data, keep);
    if (keep < n) *truncated = true;
  }
};

bool set_nonblocking(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

}  // namespace

Result<RunOutput> run(SpawnOptions opts, const RunOptions& run_opts) {
  if (opts.controlling_tty) return err("run() captures output through pipes and cannot use a terminal");
  opts.stdout_mode = Stdio::Pipe;
  opts.stderr_mode = Stdio::Pipe;
  if (!run_opts.stdin_data.empty()) opts.stdin_mode = Stdio::Pipe;

  const auto started = Clock::now();
  auto spawned = spawn(std::move(opts));
  if (!spawned) return std::move(spawned).take_error();
  Child& child = **spawned;

  // A failure past this point must not leave the child running unattended.
  auto fail = [&child](std::string text) -> Result<RunOutput> {
    if (!child.kill_group(SIGKILL)) child.kill(SIGKILL);
    return err(std::move(text));
  };

  RunOutput out;
  Capture caps[2] = {
      {&child.stdout_fd(), &out.stdout_bytes, &out.stdout_truncated, run_opts.stdout_cap},
      {&child.stderr_fd(), &out.stderr_bytes, &out.stderr_truncated, run_opts.stderr_cap},
  };
  for (auto& c : caps) {
    if (!set_nonblocking(c.fd->get())) return fail(last_os_error());
  }
  UniqueFd& in = child.stdin_fd();
  std::string_view to_write = run_opts.stdin_data;
  if (in) {
    if (to_write.empty() || !set_nonblocking(in.get())) in.reset();
  }

  std::optional<Clock::time_point> timeout_at;
  if (run_opts.timeout) timeout_at = deadline_after(started, *run_opts.timeout);
  std::optional<Clock::time_point> stop_at;  // set once the child ended or was killed
  bool exited = false;
  std::vector<char> buf(64 * 1024);

  for (;;) {
    const bool pipes_open = caps[0].fd->valid() || caps[1].fd->valid();
    if (exited && !pipes_open) break;
    const auto now = Clock::now();
    if (stop_at && now >= *stop_at) break;

    if (timeout_at && !exited && !out.timed_out && now >= *timeout_at) {
      out.timed_out = true;
      if (!child.kill_group(SIGKILL)) child.kill(SIGKILL);
      in.reset();
      stop_at = deadline_after(now, run_opts.drain_grace);
      continue;
    }

    pollfd pfds[4];
    int which[4];  // 0, 1: captures; 2: stdin; 3: the child's pidfd
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (caps[i].fd->valid()) {
        pfds[n] = {caps[i].fd->get(), POLLIN, 0};
        which[n++] = i;
      }
    }
    if (in) {
      pfds[n] = {in.get(), POLLOUT, 0};
      which[n++] = 2;
    }
    if (!exited) {
      pfds[n] = {child.pidfd(), POLLIN, 0};
      which[n++] = 3;
    }
    std::optional<Clock::time_point> wake = stop_at;
    if (timeout_at && !out.timed_out && !exited) wake = wake ? std::min(*wake, *timeout_at) : *timeout_at;
    const int rc = ::poll(pfds, n, wake ? poll_ms_until(*wake) : -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (!pfds[k].revents) continue;
      const int w = which[k];
      if (w < 2) {
        Capture& c = caps[w];
        const ssize_t got = read_retry(c.fd->get(), buf.data(), buf.size());
        if (got > 0) {
          c.take(buf.data(), static_cast<size_t>(got));
        } else if (got == 0 || errno != EAGAIN) {
          c.fd->reset();
        }
      } else if (w == 2) {
        const ssize_t put = write_no_sigpipe(in.get(), to_write.data(), to_write.size());
        if (put > 0) {
          to_write.remove_prefix(static_cast<size_t>(put));
          if (to_write.empty()) in.reset();
        } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
          in.reset();  // the child stopped reading (EPIPE): what it did not take is dropped
        }
      } else {
        exited = true;
        in.reset();
        // A descendant may still hold the pipes; read what it writes for a short while only.
        const auto grace_end = deadline_after(Clock::now(), run_opts.drain_grace);
        stop_at = stop_at ? std::min(*stop_at, grace_end) : grace_end;
      }
    }
  }

  if (exited) {
    out.status = child.wait();
  } else {
    // Killed after the time-out: give it what is left of the grace to die, never more.
    const auto left = stop_at ? std::chrono::duration_cast<std::chrono::milliseconds>(*stop_at - Clock::now())
                              : std::chrono::milliseconds(0);
    if (auto s = child.wait_for(std::max(left, std::chrono::milliseconds(0)))) out.status = *s;
  }
  return out;
}

}  // namespace orvem::proc
