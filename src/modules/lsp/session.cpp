#include "modules/lsp/session.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/log.h"
#include "core/os_error.h"
#include "core/text.h"
#include "core/thread.h"
#include "modules/lsp/framing.h"
#include "modules/lsp/locate_binary.h"
#include "modules/lsp/login_env.h"
#include "modules/lsp/resident_memory.h"
#include "modules/lsp/state.h"

namespace orvem::lsp {

namespace {

constexpr std::string_view kTarget = "orvem_lib::modules::lsp::session";
constexpr size_t kReadBlock = 32768;
constexpr size_t kStderrBlock = 4096;
constexpr auto kReaderGrace = std::chrono::milliseconds(500);
constexpr size_t kThreadStack = 512 * 1024;

std::string id_text(uint32_t id) { return std::to_string(id); }

void signal_fd(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

// Tells the reader and stderr threads to stop reading, for a pipe that a descendant of the server (in
// another group) keeps open after the server has gone.
struct PipeStop {
  UniqueFd fd{::eventfd(0, EFD_CLOEXEC)};
  void signal() { signal_fd(fd.get()); }
};

// Waits until `fd` is readable or `stop` fires; false on stop.
bool wait_readable(int fd, const PipeStop& stop) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop.fd.get(), POLLIN, 0}};
    const int n = stop.fd ? 2 : 1;
    const int rc = ::poll(p, n, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return true;  // let the read report it
    }
    if (n == 2 && p[1].revents) return false;
    if (p[0].revents) return true;
  }
}

// Counts a session thread in LspState for its whole life.
struct ThreadMark {
  explicit ThreadMark(std::shared_ptr<LspState> s) : state(std::move(s)) {}
  ~ThreadMark() {
    if (state) state->thread_ended();
  }
  std::shared_ptr<LspState> state;
};

void kill_session(const std::weak_ptr<LspSession>& session) {
  if (auto s = session.lock()) s->kill();  // gone already: its release killed the server
}

void run_lsp_reader(const host::Channel& on_message, const std::weak_ptr<LspSession>& session, UniqueFd out,
                    uint32_t id, const PipeStop& stop, OnceFlag& done) {
  LspFrameReader frames;
  std::vector<char> buf(kReadBlock);
  for (;;) {
    if (!wait_readable(out.get(), stop)) break;
    const ssize_t n = proc::read_retry(out.get(), buf.data(), buf.size());
    if (n < 0) {
      log::debug(kTarget, "lsp id=" + id_text(id) + " stdout ended: " + last_os_error());
      break;
    }
    if (n == 0) break;
    auto batch = frames.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (batch.error) {
      log::error(kTarget, "lsp id=" + id_text(id) + ": " + batch.error->text + "; killing server");
      kill_session(session);
      break;
    }
    bool closed = false;
    for (auto& body : batch.bodies) {
      if (!on_message.send_bytes(std::move(body))) {
        closed = true;
        break;
      }
    }
    if (closed) {
      log::info(kTarget, "lsp id=" + id_text(id) + ": channel closed; killing server");
      kill_session(session);
      break;
    }
  }
  out.reset();
  done.set();
}

void run_lsp_stderr(StderrTail& tail, UniqueFd err, const PipeStop& stop, OnceFlag& done) {
  std::array<char, kStderrBlock> buf;
  for (;;) {
    if (!wait_readable(err.get(), stop)) break;
    const ssize_t n = proc::read_retry(err.get(), buf.data(), buf.size());
    if (n <= 0) break;
    tail.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  tail.finish();
  err.reset();
  done.set();
}

void run_lsp_memwatch(OnceFlag& exited, std::mutex& reason_mu, std::optional<std::string>& reason,
                      const std::weak_ptr<LspSession>& session, uint64_t budget_mb, pid_t pid, uint32_t id,
                      MemWatchTiming timing) {
  if (exited.wait_for(timing.quiet)) return;
  while (!exited.is_set()) {
    if (auto bytes = resident_bytes(pid)) {
      const uint64_t mb = *bytes >> 20;
      if (mb > budget_mb && !exited.is_set()) {
        log::warn(kTarget, "lsp id=" + id_text(id) + " rss " + std::to_string(mb) + " MB over budget " +
                               std::to_string(budget_mb) + " MB; killing");
        {
          std::lock_guard g(reason_mu);
          reason = memory_budget_reason(budget_mb, mb);
        }
        kill_session(session);
        return;
      }
    }
    if (exited.wait_for(timing.interval)) return;
  }
}

}  // namespace

// What the threads of one session share besides the session itself.
struct SessionThreads {
  uint32_t id = 0;
  std::shared_ptr<LspState> state;
  std::shared_ptr<proc::Child> child;
  std::shared_ptr<OnceFlag> exited;
  PipeStop stop;
  OnceFlag reader_done;
  OnceFlag stderr_done;
  StderrTail tail;
  std::mutex reason_mu;
  std::optional<std::string> reason;
  host::Channel on_exit;

  explicit SessionThreads(uint32_t i) : id(i), tail(i) {}

  void run_waiter(const LspSession* session) {
    const proc::ExitStatus status = child->wait();
    exited->set();
    // Messages the server wrote before it ended go out before its exit message, and the last lines it
    // wrote to stderr (often the ones that say why it ended) make it into the tail.
    const auto grace_end = std::chrono::steady_clock::now() + kReaderGrace;
    reader_done.wait_for(kReaderGrace);
    stderr_done.wait_for(std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    grace_end - std::chrono::steady_clock::now())));
    if (state) drop_lsp_session(state->remove_if(id, session));
    log::info(kTarget, "lsp id=" + id_text(id) + " exited code=" +
                           (status.code ? std::to_string(*status.code) : std::string("none")));
    std::optional<std::string> why;
    {
      std::lock_guard g(reason_mu);
      why = reason;
    }
    if (!on_exit.send(exit_info_json(status.code, tail.lines(), why))) {
      log::debug(kTarget, "lsp id=" + id_text(id) + " exit send failed (channel closed)");
    }
    stop.signal();
  }
};

void OnceFlag::set() {
  {
    std::lock_guard g(mu_);
    set_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool OnceFlag::wait_for(std::chrono::milliseconds d) {
  std::unique_lock g(mu_);
  return cv_.wait_for(g, d, [this] { return set_.load(std::memory_order_acquire); });
}

LspSession::LspSession(std::unique_ptr<proc::Child> child) : LspSession(0, std::shared_ptr<proc::Child>(std::move(child))) {}

LspSession::LspSession(uint32_t id, std::shared_ptr<proc::Child> child)
    : id_(id), child_(std::move(child)), cancel_(::eventfd(0, EFD_CLOEXEC)) {
  stdin_ = std::move(child_->stdin_fd());
  if (stdin_) {
    // Writes wait in poll(), where kill() can wake them, never inside write().
    const int fl = ::fcntl(stdin_.get(), F_GETFL);
    if (fl >= 0) ::fcntl(stdin_.get(), F_SETFL, fl | O_NONBLOCK);
  }
}

LspSession::~LspSession() { kill(); }

void LspSession::kill() {
  signal_fd(cancel_.get());
  // Both refuse once the server is reaped; until then its pid (and group id) is still ours.
  (void)child_->kill_group(SIGKILL);
  (void)child_->kill(SIGKILL);
  std::lock_guard g(stdin_mu_);
  stdin_.reset();
}

Status LspSession::send(std::string_view message) {
  std::lock_guard g(stdin_mu_);
  if (!stdin_) return err("lsp session stdin closed");
  const std::string frame = frame_message(message);
  std::string_view rest = frame;
  while (!rest.empty()) {
    pollfd p[2] = {{stdin_.get(), POLLOUT, 0}, {cancel_.get(), POLLIN, 0}};
    const int rc = ::poll(p, cancel_ ? 2 : 1, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return err("lsp write failed: " + last_os_error());
    }
    if (cancel_ && p[1].revents) return err("lsp session stdin closed");
    if (!p[0].revents) continue;
    // Room was reported; a pipe takes up to PIPE_BUF bytes whole, so this never waits inside.
    const size_t n = std::min<size_t>(rest.size(), PIPE_BUF);
    if (!proc::write_all(stdin_.get(), rest.data(), n)) return err("lsp write failed: " + last_os_error());
    rest.remove_prefix(n);
  }
  return ok_status();
}

Result<std::shared_ptr<LspSession>> LspSession::spawn(std::shared_ptr<LspState> state, LspSpawn req) {
  auto program = locate_binary(req.command);
  if (!program) return err("lsp: binary not found: " + req.command);

  proc::SpawnOptions o;
  o.program = *program;
  o.args = req.args;
  o.cwd = req.root;
  o.env = child_environment(req.env);
  o.stdin_mode = proc::Stdio::Pipe;
  o.stdout_mode = proc::Stdio::Pipe;
  o.stderr_mode = proc::Stdio::Pipe;
  // The server and everything it starts can then be killed together.
  o.new_process_group = true;
  auto spawned = proc::spawn(std::move(o));
  if (!spawned) return err("lsp spawn failed for " + *program + ": " + spawned.error());
  std::shared_ptr<proc::Child> child(std::move(*spawned));
  auto kill_child = [&] {
    child->kill_group(SIGKILL);
    child->kill(SIGKILL);
  };
  if (!child->stdin_fd()) {
    kill_child();
    return err("lsp: no stdin pipe");
  }
  UniqueFd out = std::move(child->stdout_fd());
  if (!out) {
    kill_child();
    return err("lsp: no stdout pipe");
  }
  UniqueFd errp = std::move(child->stderr_fd());
  if (!errp) {
    kill_child();
    return err("lsp: no stderr pipe");
  }

  auto session = std::make_shared<LspSession>(req.id, child);
  const pid_t pid = child->pid();
  const uint32_t id = req.id;
  auto shared = std::make_shared<SessionThreads>(id);
  shared->state = state;
  shared->child = child;
  shared->exited = session->exited_;
  shared->on_exit = req.on_exit;
  const uint64_t budget = req.max_rss_mb.value_or(kDefaultBudgetMb);

  // Each body is started with a mark already counted, so a test waiting for idle threads never misses
  // one that is about to start.
  auto start = [&](const std::string& role, std::function<void()> body) -> Status {
    if (state) state->thread_started();
    auto t = NamedThread::spawn("orvem-lsp-" + role + "-" + id_text(id), kThreadStack,
                                [state, body = std::move(body)] {
                                  ThreadMark mark(state);
                                  body();
                                });
    if (!t) {
      if (state) state->thread_ended();
      return std::move(t).take_error();
    }
    t->detach();
    return ok_status();
  };
  auto out_fd = std::make_shared<UniqueFd>(std::move(out));
  auto err_fd = std::make_shared<UniqueFd>(std::move(errp));
  // The threads hold the session weakly: once the page's entry is gone (killed, replaced, or taken at
  // exit) the last release kills the server, and a thread that finds it gone has nothing left to kill.
  const std::weak_ptr<LspSession> weak = session;
  Status started = start("reader", [shared, on_message = req.on_message, weak, out_fd, id] {
    run_lsp_reader(on_message, weak, std::move(*out_fd), id, shared->stop, shared->reader_done);
  });
  if (started) {
    started = start("stderr", [shared, err_fd] { run_lsp_stderr(shared->tail, std::move(*err_fd), shared->stop, shared->stderr_done);
    });
  }
  if (started) {
    started = start("memwatch", [shared, weak, budget, pid, id, timing = req.memwatch] {
      run_lsp_memwatch(*shared->exited, shared->reason_mu, shared->reason, weak, budget, pid, id, timing);
    });
  }
  if (started) {
    const LspSession* identity = session.get();
    started = start("waiter", [shared, identity] { shared->run_waiter(identity); });
  }
  if (!started) {
    // The threads already running hold references; without this the server would outlive the failure.
    session->kill();
    shared->stop.signal();
    return std::move(started).take_error();
  }
  return session;
}

Json exit_info_json(std::optional<int> code, const std::vector<std::string>& stderr_tail,
                    const std::optional<std::string>& reason) {
  std::string joined;
  for (size_t i = 0; i < stderr_tail.size(); ++i) {
    if (i) joined += '\n';
    joined += stderr_tail[i];
  }
  Json j = Json::object();
  j["code"] = code ? Json(*code) : Json(nullptr);
  j["stderrTail"] = std::move(joined);
  j["reason"] = reason ? Json(*reason) : Json(nullptr);
  return j;
}

void StderrTail::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      push_line();
    } else if (line_.size() < kLineBytes) {
      line_ += c;
    }
  }
}

void StderrTail::finish() { push_line(); }

void StderrTail::push_line() {
  if (line_.empty()) return;
  std::string text = text::utf8_lossy(line_);
  line_.clear();
  log::debug(kTarget, "lsp id=" + id_text(id_) + " stderr: " + text);
  std::lock_guard g(mu_);
  if (lines_.size() >= kLines) lines_.erase(lines_.begin());
  lines_.push_back(std::move(text));
}

std::vector<std::string> StderrTail::lines() const {
  std::lock_guard g(mu_);
  return lines_;
}

std::string memory_budget_reason(uint64_t budget_mb, uint64_t resident_mb) {
  return "Killed after exceeding the " + std::to_string(budget_mb) + " MB memory budget (" +
         std::to_string(resident_mb) + " MB resident).";
}

}  // namespace orvem::lsp
