// Language-server sessions by id. At exit every session is taken out and killed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "core/unique_fd.h"

namespace orvem::lsp {

class LspSession {
 public:
  // A session around a started server whose process leads its own group.
  explicit LspSession(std::unique_ptr<proc::Child> child);
  ~LspSession();  // kills once more, then frees the process handle and pipes

  // Closes the server's standard input if still open, then SIGKILL to its group and to the process.
  // Errors are ignored; calling it again does no harm.
  void kill();

  proc::Child& child() { return *child_; }

 private:
  std::mutex stdin_mu_;
  UniqueFd stdin_;
  std::unique_ptr<proc::Child> child_;
};

struct LspState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::lsp::LspState";

  std::mutex mu;
  std::map<uint32_t, std::shared_ptr<LspSession>> sessions;
  std::atomic<uint32_t> next_id{1};

  // Moves every session out under the lock; the map left behind is empty.
  std::vector<std::shared_ptr<LspSession>> drain();
};

// Releases one reference; the last one kills the session once more and frees it.
void drop_lsp_session(std::shared_ptr<LspSession>&& session);

}  // namespace orvem::lsp
