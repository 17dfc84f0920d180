// Raw bytes on their way into a page's process through memory the two processes share: the host
// fills a slot, the message that carries the batch names it, and the page's process reads the slot
// from the file it is given with the message. Carried inside the message instead, each message costs
// both processes a shared memory region of its own, made, filled, mapped and unmapped.
//
// The file is sealed at its size, so the other process can neither shrink it under the host's writes
// nor grow it, and the other process gets it opened for reading only. Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace orvem::host {

class SharedSlots {
 public:
  static Result<std::unique_ptr<SharedSlots>> create(size_t slot_size, size_t slots);
  ~SharedSlots();
  SharedSlots(const SharedSlots&) = delete;
  SharedSlots& operator=(const SharedSlots&) = delete;

  // A free slot now holding `bytes`; none when every slot is taken or the bytes are larger than one.
  std::optional<size_t> put(std::string_view bytes);
  // What slot `slot` holds since its put.
  std::string_view bytes(size_t slot) const;
  size_t offset(size_t slot) const { return slot * slot_size_; }
  void release(size_t slot);
  // The file, open for reading only, to give the other process.
  int reader_fd() const { return reader_.get(); }

 private:
  SharedSlots(UniqueFd reader, char* base, size_t slot_size, size_t slots);

  UniqueFd reader_;
  char* base_;
  size_t slot_size_;
  std::vector<std::optional<size_t>> used_;  // the bytes each slot holds; none when it is free
};

}  // namespace orvem::host
