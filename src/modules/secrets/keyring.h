// Keychain entries as the interface addresses them: a service and an account, checked before the
// store is reached, and the store's failures turned into the interface's texts.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace orvem::secrets {

struct KeyringEntry {
  std::string service;
  std::string account;
};

// "Attribute service is invalid: cannot be empty", then the same for "user" (the account).
Result<KeyringEntry> open_keyring_entry(std::string service, std::string account);

// The password, none when there is no entry. "Data is not UTF-8 encoded", "Couldn't access platform
// secure storage: {}", "Platform secure storage failure: {}".
Result<std::optional<std::string>> get_password(const KeyringEntry& entry);
Status set_password(const KeyringEntry& entry, const std::string& password);
// A missing entry counts as deleted.
Status delete_password(const KeyringEntry& entry);

}  // namespace orvem::secrets
