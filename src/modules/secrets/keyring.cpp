/*
 * Turns service and account pairs into keychain entries, then reads, stores and deletes passwords
 * through platform::keychain. Entry names are checked before the store is reached. Store failures
 * become the interface's texts: unreachable storage gets one prefix and every other failure gets
 * another. For writes, the text also names the operation and the entry.
 */
#include "modules/secrets/keyring.h"

#include "core/text.h"
#include "platform/keychain.h"

namespace orvem::secrets {

namespace {

// `context` names what was being done, for the writes: "set password for entry orvem-ai/openai-api-key".
std::string failure_text(const platform::KeychainError& e, const std::string& context = "") {
  // The context goes before the store's message: with context "delete entry s/a" and message M,
  // the result is "delete entry s/a: M".
  const std::string message = context.empty() ? e.message : context + ": " + e.message;
  // Only the Unreachable kind gets the access text; every other kind falls to the generic failure
  // text.
  if (e.kind == platform::KeychainError::Unreachable) return "Couldn't access platform secure storage: " + message;
  return "Platform secure storage failure: " + message;
}

std::string describe(const KeyringEntry& entry) { return entry.service + "/" + entry.account; }

}  // namespace

Result<KeyringEntry> open_keyring_entry(std::string service, std::string account) {
  // The service is checked first, so when both are empty only the service error is returned.
  if (service.empty()) return err("Attribute service is invalid: cannot be empty");
  if (account.empty()) return err("Attribute user is invalid: cannot be empty");
  return KeyringEntry{std::move(service), std::move(account)};
}

Result<std::optional<std::string>> get_password(const KeyringEntry& entry) {
  // The result holds either a KeychainError or an optional value, where an empty optional means
  // the entry does not exist.
  auto found = platform::keychain_find(entry.service, entry.account);
  if (auto* e = std::get_if<platform::KeychainError>(&found)) return err(failure_text(*e));
  auto& value = std::get<0>(found);
  // A stored value that is not valid UTF-8 is an error, never treated as missing; a missing entry
  // passes through as none.
  if (value && !text::is_valid_utf8(*value)) return err("Data is not UTF-8 encoded");
  return std::move(value);
}

Status set_password(const KeyringEntry& entry, const std::string& password) {
  // A present error means the store failed; the text then reads "...: set password for entry
  // service/account: message".
  if (auto e = platform::keychain_store(entry.service, entry.account, password)) {
    return err(failure_text(*e, "set password for entry " + describe(entry)));
  }
  return ok_status();
}

Status delete_password(const KeyringEntry& entry) {
  if (auto e = platform::keychain_delete(entry.service, entry.account)) {
    return err(failure_text(*e, "delete entry " + describe(entry)));
  }
  return ok_status();
}

}  // namespace orvem::secrets
