// The GTK main thread: where every window, web view and reply to the page is touched. Work from
// other threads is posted here; a caller that needs a result waits for it.
#pragma once

#include <functional>
#include <future>
#include <memory>

namespace orvem::host::gtk {

// Records the calling thread as the main thread (once, at start-up).
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the main thread at the next turn of its loop (never inline), in posting order.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and returns its result: inline on the main thread, else posted and
// waited for.
template <typename F>
auto run_on_main(F&& fn) -> decltype(fn()) {
  using T = decltype(fn());
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  post_to_main([task] { (*task)(); });
  return fut.get();
}

}  // namespace orvem::host::gtk
