/*
 * Keeps one process-wide list of sinks behind a mutex and a minimum level in an atomic. write
 * checks the level without taking the lock, then calls each sink in installation order while
 * holding it, so sinks receive one record at a time.
 */
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace orvem::log {

namespace {
struct Logger {
  std::mutex mu;
  std::vector<std::pair<int, Sink>> sinks;
  int next_id = 1;
};
Logger& logger() {
  static auto* l = new Logger();  // never destroyed: threads may log during exit
  return *l;
}
std::atomic<int> g_min{static_cast<int>(Level::Info)};
}  // namespace

std::string_view level_name(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "?";
}

int add_sink(Sink sink) {
  auto& l = logger();
  std::lock_guard g(l.mu);
  // Ids start at 1 and are never reused, so removing an id that is already gone does nothing.
  const int id = l.next_id++;
  l.sinks.emplace_back(id, std::move(sink));
  return id;
}

void remove_sink(int id) {
  auto& l = logger();
  std::lock_guard g(l.mu);
  std::erase_if(l.sinks, [id](auto& p) { return p.first == id; });
}

void set_min_level(Level lv) { g_min.store(static_cast<int>(lv)); }
Level min_level() { return static_cast<Level>(g_min.load()); }
bool enabled(Level lv) { return static_cast<int>(lv) >= g_min.load(std::memory_order_relaxed); }

void write(Level lv, std::string_view target, std::string_view message) {
  if (!enabled(lv)) return;
  auto& l = logger();
  std::lock_guard g(l.mu);
  // The record holds views of the caller's texts, which are valid only during the sink call; a
  // sink that keeps them must copy.
  const Record r{lv, target, message};
  for (auto& [id, sink] : l.sinks) sink(r);
}

std::string format_line(const Record& r) {
  char ts[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(ts, sizeof ts, "[%Y-%m-%d][%H:%M:%S]", &tm);
  std::string line(ts);
  line += "[";
  line += level_name(r.level);
  line += "][";
  line += r.target;
  line += "] ";
  line += r.message;
  line += "\n";
  return line;
}

Sink stdout_sink() {
  return [](const Record& r) {
    const std::string line = format_line(r);
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
  };
}

// The state is shared, so every copy of the returned sink uses one descriptor, which is closed
// when the last copy goes away.
Sink file_sink(std::string path, size_t max_bytes) {
  struct State {
    std::string path;
    size_t max;
    int fd = -1;
    ~State() {
      if (fd >= 0) ::close(fd);
    }
  };
  auto st = std::make_shared<State>(State{std::move(path), max_bytes});
  return [st](const Record& r) {
    const std::string line = format_line(r);
    struct stat s{};
    // The size is checked before the line is written, so the file may pass max by up to one line.
    // Once it reaches max, it is closed and deleted, and the next step opens a fresh one.
    if (st->fd >= 0 && ::fstat(st->fd, &s) == 0 && static_cast<size_t>(s.st_size) >= st->max) {
      ::close(st->fd);
      st->fd = -1;
      ::unlink(st->path.c_str());
    }
    if (st->fd < 0) {
      st->fd = ::open(st->path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (st->fd < 0) return;
      // A file that is already at or over the limit when it is opened, such as one left from an
      // earlier run, is emptied instead of appended to.
      if (::fstat(st->fd, &s) == 0 && static_cast<size_t>(s.st_size) >= st->max) {
        ::ftruncate(st->fd, 0);
      }
    }
    // A failed or short write is ignored, and the line is lost.
    [[maybe_unused]] auto n = ::write(st->fd, line.data(), line.size());
  };
}

}  // namespace orvem::log
