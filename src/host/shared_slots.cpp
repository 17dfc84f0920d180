/*
 * Creates one sealed memfd region split into equal slots and maps it read-write in the host,
 * keeping a second read-only descriptor for the page process. put copies bytes into the lowest
 * free slot and records their length in used_. bytes returns a view of that length at offset slot
 * times slot_size, and release frees the slot for the next put.
 */
#include "host/shared_slots.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/os_error.h"

namespace orvem::host {

Result<std::unique_ptr<SharedSlots>> SharedSlots::create(size_t slot_size, size_t slots) {
  // For example, 65536-byte slots times 8 gives a 524288-byte file.
  const size_t size = slot_size * slots;
  if (size == 0) return err("no room asked for");
  UniqueFd file(::memfd_create("orvem-page-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) return err("memfd_create: " + last_os_error());
  if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0) return err("ftruncate: " + last_os_error());
  // The seals go on before any descriptor is handed out; F_SEAL_SEAL stops further seals from
  // being added.
  if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return err("sealing: " + last_os_error());
  }
  // A second open file of the same memory, for reading only: what the other process holds cannot
  // write, truncate or map it writable.
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  // Reopening through /proc/self/fd makes a new open file with read-only access, unlike dup, which
  // would share the writable one.
  UniqueFd reader(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader) return err("opening for reading: " + last_os_error());
  // The mapping keeps the memory valid on its own; only it and the reader are kept.
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
  if (base == MAP_FAILED) return err("mmap: " + last_os_error());
  return std::unique_ptr<SharedSlots>(new SharedSlots(std::move(reader), static_cast<char*>(base), slot_size, slots));
}

SharedSlots::SharedSlots(UniqueFd reader, char* base, size_t slot_size, size_t slots)
    : reader_(std::move(reader)), base_(base), slot_size_(slot_size), used_(slots) {}

// The unmapped length is recomputed the same way as in create.
SharedSlots::~SharedSlots() { ::munmap(base_, slot_size_ * used_.size()); }

std::optional<size_t> SharedSlots::put(std::string_view bytes) {
  if (bytes.size() > slot_size_) return std::nullopt;
  for (size_t i = 0; i < used_.size(); ++i) {
    if (used_[i]) continue;
    // An empty put stores length 0, which still marks the slot taken.
    used_[i] = bytes.size();
    if (!bytes.empty()) std::memcpy(base_ + offset(i), bytes.data(), bytes.size());
    return i;
  }
  return std::nullopt;
}

std::string_view SharedSlots::bytes(size_t slot) const {
  // An out-of-range or free slot gives an empty view, the same as a slot holding zero bytes.
  if (slot >= used_.size() || !used_[slot]) return {};
  return {base_ + offset(slot), *used_[slot]};
}

void SharedSlots::release(size_t slot) {
  // Out-of-range slots are ignored, and the slot's bytes are left in place.
  if (slot < used_.size()) used_[slot].reset();
}

}  // namespace orvem::host
