// Named threads. Linux limits a thread's OS name to 15 bytes; longer names are cut there (never inside
// a UTF-8 character) while the full name stays what the program calls the thread.
#pragma once

#include <cstddef>
#include <functional>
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

}  // namespace orvem
