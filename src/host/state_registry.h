// Managed states: one value per type for the life of the process, registered before the first command
// and looked up by type. Each state type names itself with `static constexpr std::string_view
// kTypeName`, used in the fatal message of a double registration.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "core/fatal.h"

namespace orvem::host {

class StateRegistry {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard g(mu_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
    if (!inserted) {
      fatal("state for type '" + std::string(T::kTypeName) + "' is already being managed");
    }
  }

  // A state that was never registered is a broken invariant.
  template <typename T>
  T& get() const {
    auto p = try_get<T>();
    if (!p) fatal("state not managed for type " + std::string(T::kTypeName));
    return *p;
  }

  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard g(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace orvem::host
