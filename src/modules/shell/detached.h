// Threads that nobody joins: a run's replying thread and a job's readers and waiter. A thread that
// cannot be started ends the process, as the rest of the program could not go on sanely either.
#pragma once

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/fatal.h"

namespace orvem::shell {

template <typename F>
void spawn_detached(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace orvem::shell
