/*
 * Runs shell commands as background jobs and keeps their combined output in a bounded log.
 * `spawn_background_job` starts the process and three detached threads per job: two read stdout
 * and stderr into the job's `JobLog`, and one waits for the exit and publishes the status through
 * atomics. Jobs live in `ShellState::jobs` by handle under `jobs_mu`, while each job's log has its
 * own `log_mu`. `background_logs` reads the log by byte offset: the `next_offset` it returns can
 * be passed back as `since` to get only the newer output. `Utf8ChunkJoiner` keeps multi-byte
 * characters from being split between two reads.
 */
#include "modules/shell/background.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "core/paths.h"
#include "core/text.h"
#include "core/thread.h"
#include "modules/shell/run.h"
#include "modules/shell/state.h"

namespace orvem::shell {

namespace {

// Size of the stack buffer for each read from a job's pipe.
constexpr size_t kReadSize = 8192;

// Clamps at UINT64_MAX instead of wrapping, so byte counters stop growing rather than restart near
// zero.
uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch yields 0 rather than a huge unsigned value.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void append_to_log(BackgroundJob& job, std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard g(job.log_mu);
  job.log.append(bytes);
}

// Reads one of the job's pipes to its end. The log lock is taken per piece, never across a read.
void read_job_stream(std::shared_ptr<BackgroundJob> job, UniqueFd fd) {
  Utf8ChunkJoiner joiner;
  char buf[kReadSize];
  while (true) {
    // A result of 0 (end of stream) or a negative value ends the loop; either way the stream
    // counts as finished.
    const ssize_t n = proc::read_retry(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    // Only complete UTF-8 sequences are appended; a character split between two reads waits in the
    // joiner for its remaining bytes.
    append_to_log(*job, joiner.feed(std::string_view(buf, static_cast<size_t>(n))));
  }
  // Whatever the joiner still holds at the end is appended raw, even when it is an incomplete
  // sequence.
  append_to_log(*job, joiner.finish());
  fd.reset();
  // Decremented only after the descriptor is closed; each job has two readers, so the count
  // reaches 0 once both pipes have ended.
  job->open_streams.fetch_sub(1, std::memory_order_acq_rel);
}

void wait_job_exit(std::shared_ptr<BackgroundJob> job) {
  const proc::ExitStatus st = job->child->wait();
  if (st.code) {
    // No code means the child did not exit normally, and it is recorded as signalled.
    job->exit_code.store(*st.code, std::memory_order_release);
  } else {
    job->signalled.store(true, std::memory_order_release);
  }
  // Stored last, with release, so a reader that sees `exited` true also sees `exit_code` or
  // `signalled`.
  job->exited.store(true, std::memory_order_release);
}

std::optional<std::shared_ptr<BackgroundJob>> find_job(ShellState& state, uint32_t handle) {
  std::shared_lock g(state.jobs_mu);
  auto it = state.jobs.find(handle);
  if (it == state.jobs.end()) return std::nullopt;
  // Returns a copy of the shared pointer, so the job stays alive after the map lock is released.
  return it->second;
}

}  // namespace

// ---- JobLog

JobLog::JobLog(size_t cap) : cap_(cap), ring_(std::min(kInitialCapacity, cap)) {}

void JobLog::grow_to(size_t needed) {
  // Doubles from the current size (at least 1) until `needed` fits, capped at `cap_`. For example,
  // a ring of 4 and a need of 11 gives 16, and with cap_ 12 it gives 12. `append` never asks for
  // more than `cap_`.
  size_t cap = std::max<size_t>(ring_.size(), 1);
  while (cap < needed) cap *= 2;
  cap = std::min(cap, cap_);
  std::vector<char> next(cap);
  // The held bytes are copied unwrapped: first from `head_` to the end of the old ring, then the
  // wrapped part from its start, which is why `head_` becomes 0.
  const size_t first = std::min(size_, ring_.size() - head_);
  std::memcpy(next.data(), ring_.data() + head_, first);
  std::memcpy(next.data() + first, ring_.data(), size_ - first);
  ring_ = std::move(next);
  head_ = 0;
}

void JobLog::append(std::string_view bytes) {
  const size_t n = bytes.size();
  if (n == 0) return;
  // `total_` counts every byte ever appended, dropped or kept; it is the offset scale for
  // `copy_since`.
  total_ = saturating_add(total_, n);
  // A piece at least as large as the cap replaces everything: with cap_ 10, size_ 6 and n 15, the
  // 6 held bytes and the first 5 new ones are dropped, and the last 10 are kept.
  if (n >= cap_) {
    dropped_ = saturating_add(dropped_, size_ + (n - cap_));
    head_ = 0;
    size_ = 0;
    bytes.remove_prefix(n - cap_);
  } else if (size_ + n > cap_) {
    // Otherwise the oldest bytes make room: with cap_ 10, size_ 6 and n 7, 3 bytes are dropped by
    // moving `head_` forward, and 10 are held afterwards.
    const size_t drop = size_ + n - cap_;
    head_ = (head_ + drop) % ring_.size();
    size_ -= drop;
    dropped_ = saturating_add(dropped_, drop);
  }
  // After the trimming above, size_ plus the new bytes never exceeds cap_, so the grown ring
  // always fits them.
  if (size_ + bytes.size() > ring_.size()) grow_to(size_ + bytes.size());
  // `tail` is the slot after the last held byte; a write that runs past the end of the ring wraps
  // to its start.
  size_t tail = (head_ + size_) % ring_.size();
  const size_t first = std::min(bytes.size(), ring_.size() - tail);
  std::memcpy(ring_.data() + tail, bytes.data(), first);
  std::memcpy(ring_.data(), bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
}

std::string JobLog::copy_since(std::optional<uint64_t> since) const {
  // `start` is the offset of the oldest byte still held. For example, with total_ 25 and size_ 10,
  // start is 15.
  const uint64_t start = total_ >= size_ ? total_ - size_ : 0;
  // Continuing the example: `since` 20 skips 5 bytes and returns the last 5, while `since` at or
  // below 15, or none, returns all 10 held bytes.
  const uint64_t skip = since && *since > start ? *since - start : 0;
  // A `since` at or past `total_` yields nothing, as does one that skips every held byte.
  if (skip >= size_) return {};
  std::string out;
  out.resize(size_ - static_cast<size_t>(skip));
  const size_t from = (head_ + static_cast<size_t>(skip)) % ring_.size();
  const size_t first = std::min(out.size(), ring_.size() - from);
  std::memcpy(out.data(), ring_.data() + from, first);
  std::memcpy(out.data() + first, ring_.data(), out.size() - first);
  return out;
}

// ---- Utf8ChunkJoiner

std::string Utf8ChunkJoiner::feed(std::string_view chunk) {
  // Bytes held back from the previous chunk come first, so a character split between reads is
  // joined here.
  pending_.append(chunk);
  // Everything up to the length that utf8_complete_prefix reports is released; the trailing bytes
  // wait for the next chunk.
  const size_t ready = text::utf8_complete_prefix(pending_);
  std::string out = pending_.substr(0, ready);
  pending_.erase(0, ready);
  return out;
}

std::string Utf8ChunkJoiner::finish() { return std::exchange(pending_, std::string()); }

// ---- BackgroundJob

BackgroundJob::BackgroundJob(std::string command, std::optional<std::string> cwd, std::shared_ptr<proc::Child> child,
                             uint64_t started_at_ms)
    : command(std::move(command)), cwd(std::move(cwd)), started_at_ms(started_at_ms), child(std::move(child)) {}

BackgroundJob::~BackgroundJob() { kill(); }

void BackgroundJob::kill() {
  // Only a child not yet reaped is signalled, since a reaped child's pid may already belong to
  // another process.
  if (child && !child->reaped()) child->kill(SIGKILL);
}

BackgroundJob::End BackgroundJob::end() const {
  End e;
  e.exited = exited.load(std::memory_order_acquire);
  // `exit_code` is read only for a normal exit; a signalled job reports exited with no code.
  if (e.exited && !signalled.load(std::memory_order_acquire)) e.exit_code = exit_code.load(std::memory_order_acquire);
  return e;
}

Json BackgroundLogChunk::to_json() const {
  Json j = Json::object();
  j["bytes"] = bytes;
  j["next_offset"] = next_offset;
  j["dropped"] = dropped;
  j["exited"] = exited;
  j["exit_code"] = exit_code ? Json(*exit_code) : Json(nullptr);
  return j;
}

Json BackgroundJobInfo::to_json() const {
  Json j = Json::object();
  j["handle"] = handle;
  j["command"] = command;
  j["cwd"] = cwd ? Json(*cwd) : Json(nullptr);
  j["started_at_ms"] = started_at_ms;
  j["exited"] = exited;
  j["exit_code"] = exit_code ? Json(*exit_code) : Json(nullptr);
  return j;
}

// ---- Commands' bodies

Result<uint32_t> spawn_background_job(ShellState& state, const workspace::WorkspaceRegistry& reg,
                                      const std::string& command, const std::optional<std::string>& cwd,
                                      const std::optional<workspace::WorkspaceEnv>& ws) {
  // The registry checks the requested directory before anything runs; its rejection is returned as
  // it stands.
  auto checked = reg.check_cwd(cwd);
  if (!checked) return std::move(checked).take_error();
  const std::string trimmed(text::trim(command));
  if (trimmed.empty()) return err("empty command");
  // The directory runs as given, so it must be exactly the text the check accepted: with blanks
  // around it, it would name another entry than the one checked.
  if (cwd && (text::trim(*cwd).size() != cwd->size() || !paths::is_dir(*cwd))) {
    return err("cwd is not a directory: " + text::utf8_lossy(*cwd));
  }

  proc::SpawnOptions opts = build_sh_command(trimmed);
  // For a WSL workspace the host process is given no working directory here; the directory is only
  // recorded in the job.
  if (cwd && !(ws && ws->is_wsl())) opts.cwd = *cwd;
  // With stdin empty, a command that reads input gets end-of-file instead of waiting.
  opts.stdin_mode = proc::Stdio::Null;
  opts.stdout_mode = proc::Stdio::Pipe;
  opts.stderr_mode = proc::Stdio::Pipe;
  auto spawned = proc::spawn(std::move(opts));
  if (!spawned) return std::move(spawned).take_error();
  std::shared_ptr<proc::Child> child(std::move(*spawned));

  UniqueFd out = std::move(child->stdout_fd());
  // Without both pipes the job cannot be logged, so the child is killed and no handle is issued.
  if (!out) {
    child->kill(SIGKILL);
    return err("no stdout pipe");
  }
  UniqueFd errfd = std::move(child->stderr_fd());
  if (!errfd) {
    child->kill(SIGKILL);
    return err("no stderr pipe");
  }

  // The job shares ownership of the child with nothing else yet; the three threads below each hold
  // the job and keep it alive until they finish.
  auto job = std::make_shared<BackgroundJob>(trimmed, cwd, child, now_ms());
  spawn_detached("", [job, fd = std::move(out)]() mutable { read_job_stream(std::move(job), std::move(fd)); });
  spawn_detached("", [job, fd = std::move(errfd)]() mutable { read_job_stream(std::move(job), std::move(fd)); });
  spawn_detached("", [job]() mutable { wait_job_exit(std::move(job)); });

  // Relaxed ordering is enough because the counter only has to hand out distinct values.
  const uint32_t handle = state.next_job_handle.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<BackgroundJob> replaced;  // released outside the lock
  {
    std::unique_lock g(state.jobs_mu);
    // A handle already present, for example after the counter wraps, is replaced; dropping the old
    // job may run its destructor, which kills its child.
    replaced = std::exchange(state.jobs[handle], std::move(job));
  }
  return handle;
}

Result<BackgroundLogChunk> background_logs(ShellState& state, uint32_t handle, std::optional<uint64_t> since) {
  // The lookup's lock is released before the log lock is taken, so the map lock and a log lock are
  // never held together here.
  auto job = find_job(state, handle);  // the map lock is released before the log lock is taken
  if (!job) return err("no background handle");
  BackgroundLogChunk chunk;
  std::string raw;
  {
    // The bytes, `next_offset` and `dropped` are taken under one lock, so they describe the same
    // state of the log.
    std::lock_guard g((*job)->log_mu);
    raw = (*job)->log.copy_since(since);
    chunk.next_offset = (*job)->log.total();
    chunk.dropped = (*job)->log.dropped();
  }
  // The exit state is read after the log. A chunk that reports exited may still miss output that a
  // reader appends later.
  const auto end = (*job)->end();
  chunk.exited = end.exited;
  chunk.exit_code = end.exit_code;
  // The lossy conversion is needed because the offset or the dropped bytes can cut the copy in the
  // middle of a character.
  chunk.bytes = text::utf8_lossy(raw);
  return chunk;
}

void kill_background_job(ShellState& state, uint32_t handle) {
  std::shared_lock g(state.jobs_mu);
  auto it = state.jobs.find(handle);
  // An unknown handle is ignored. A killed job stays in the table, so its log and exit status
  // remain readable.
  if (it != state.jobs.end()) it->second->kill();
}

std::vector<BackgroundJobInfo> list_background_jobs(ShellState& state) {
  std::vector<BackgroundJobInfo> out;
  std::shared_lock g(state.jobs_mu);
  out.reserve(state.jobs.size());
  // The shared lock lets listings run alongside log reads; only a spawn that adds to the table has
  // to wait.
  for (const auto& [handle, job] : state.jobs) {  // the map is ordered by handle
    const auto end = job->end();
    out.push_back({handle, job->command, job->cwd, job->started_at_ms, end.exited, end.exit_code});
  }
  return out;
}

}  // namespace orvem::shell
