// Two git runs that do not depend on each other, made at the same time: the second on a thread of its
// own while the calling (blocking-pool) thread makes the first, so a reply waits for the longer run
// only. When no thread can be started they run one after the other. An exception thrown by the
// second is thrown again on the caller's thread, after both have ended.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/thread.h"

namespace orvem::git {

template <typename First, typename Second>
auto side_by_side(First first, Second second)
    -> std::pair<std::invoke_result_t<First&>, std::invoke_result_t<Second&>> {
  using B = std::invoke_result_t<Second&>;
  std::optional<B> b;
  std::exception_ptr failed;
  auto other = NamedThread::spawn("orvem-git-run", 0, [&] {
    try {
      b.emplace(second());
    } catch (...) {
      failed = std::current_exception();
    }
  });
  if (!other) b.emplace(second());
  // The thread refers to this frame: it is joined before anything leaves it, a throw included.
  struct Joiner {
    Result<NamedThread>& t;
    ~Joiner() {
      if (t) t->join();
    }
  } joiner{other};
  auto a = first();
  if (other) other->join();
  if (failed) std::rethrow_exception(failed);
  return {std::move(a), std::move(*b)};
}

}  // namespace orvem::git
