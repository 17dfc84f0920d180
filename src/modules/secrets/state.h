// Handed to the keychain commands. It guards no data and is never locked: the store serialises
// access to its items itself.
#pragma once

#include <mutex>
#include <string_view>

namespace orvem::secrets {

struct SecretsState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::secrets::SecretsState";
  std::mutex mu;
};

}  // namespace orvem::secrets
