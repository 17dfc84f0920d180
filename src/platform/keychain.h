// The user's keychain: generic passwords addressed by a service and an account name, kept in the
// Secret Service's default collection (through libsecret; the items carry the attributes "service"
// and "account"). Every call blocks on D-Bus, and may wait for the user when the store asks for an
// unlock: call it on the blocking pool. Passwords are never logged or put into error messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvem::platform {

struct KeychainError {
  // Unreachable: the store itself could not be opened (no session bus, no Secret Service).
  enum Kind { Unreachable, Failure } kind = Failure;
  std::string message;  // the system's message
};

// The stored bytes, none when there is no such item.
std::variant<std::optional<std::string>, KeychainError> keychain_find(std::string_view service, std::string_view account);

// Creates the item or replaces the password of the existing one.
std::optional<KeychainError> keychain_store(std::string_view service, std::string_view account, std::string_view password);

// Removes the item; a missing item is not an error.
std::optional<KeychainError> keychain_delete(std::string_view service, std::string_view account);

}  // namespace orvem::platform
