// Named threads. Linux limits a thread's OS name to 15 bytes; longer names are cut there (never inside
// a UTF-8 character) while the full name stays what the program calls the thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvem {

// The OS form of a thread name: at most 15 bytes, cut at a character boundary.
std::string os_thread_name(std::string_view name);

// Names the calling thread.
void set_current_thread_name(std::string_view name);

// A joinable thread with a name and an explicit stack size. Movable; joins nothing on destruction
// unless join() was called (detach() hands it off).
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& o) noexcept : handle_(o.handle_), started_(o.started_) { o.started_ = false; }
  NamedThread& operator=(NamedThread&& o) noexcept;
  ~NamedThread();

  // Starts `body` on a new thread; the error text is the OS error of pthread_create.
  static Result<NamedThread> spawn(std::string name, size_t stack_bytes, std::function<void()> body);

  bool joinable() const { return started_; }
  void join();
  void detach();

 private:
  unsigned long handle_ = 0;  // pthread_t
  bool started_ = false;
};

// Starts `body` on a thread that nobody joins, named `name` unless it is empty. A thread that cannot
// be started ends the process: the caller has no sane way on without it. The message is `failure`
// (default "failed to spawn thread <name>"), ": " and the OS error. stack_bytes 0 takes the system's
// default. `body` may be move-only.
void spawn_detached_thread(std::string name, std::function<void()> body, size_t stack_bytes,
                           std::string_view failure = {});

template <typename F>
void spawn_detached(std::string name, F&& body, size_t stack_bytes = 0, std::string_view failure = {}) {
  auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(body));
  spawn_detached_thread(std::move(name), [held] { (*held)(); }, stack_bytes, failure);
}

}  // namespace orvem
