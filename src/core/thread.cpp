/*
 * Names threads and starts them through pthreads: spawn hands a heap Start record to trampoline,
 * which names the new thread, runs the body and frees the record. NamedThread tracks whether it
 * still owns a running thread, and join, detach and the destructor each end that ownership at most
 * once.
 */
#include "core/thread.h"

#include <pthread.h>

#include <cstdlib>
#include <memory>

#include "core/fatal.h"
#include "core/os_error.h"

namespace orvem {

std::string os_thread_name(std::string_view name) {
  if (name.size() <= 15) return std::string(name);
  size_t cut = 15;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

namespace {
struct Start {
  std::string name;
  std::function<void()> body;
};

void* trampoline(void* arg) {
  // Takes ownership of the record so it is freed once the body returns.
  std::unique_ptr<Start> s(static_cast<Start*>(arg));
  if (!s->name.empty()) set_current_thread_name(s->name);
  s->body();
  return nullptr;
}
}  // namespace

Result<NamedThread> NamedThread::spawn(std::string name, size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_bytes) pthread_attr_setstacksize(&attr, stack_bytes);
  auto* start = new Start{std::move(name), std::move(body)};
  pthread_t t;
  const int rc = pthread_create(&t, &attr, trampoline, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so the record is still ours to free.
    delete start;
    return err(os_error_text(rc));
  }
  NamedThread nt;
  nt.handle_ = t;
  nt.started_ = true;
  return nt;
}

void spawn_detached_thread(std::string name, std::function<void()> body, size_t stack_bytes,
                           std::string_view failure) {
  // The name is copied rather than moved because the failure message below still needs it.
  auto t = NamedThread::spawn(name, stack_bytes, std::move(body));
  if (!t) fatal((failure.empty() ? "failed to spawn thread " + name : std::string(failure)) + ": " + t.error());
  t->detach();
}

NamedThread& NamedThread::operator=(NamedThread&& o) noexcept {
  if (this != &o) {
    if (started_) std::abort();  // a running thread must be joined or detached first
    handle_ = o.handle_;
    started_ = o.started_;
    o.started_ = false;
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (started_) detach();
}

void NamedThread::join() {
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  started_ = false;
}

void NamedThread::detach() {
  if (!started_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  started_ = false;
}

}  // namespace orvem
