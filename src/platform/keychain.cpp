#include "platform/keychain.h"

#include <libsecret/secret.h>

namespace orvem::platform {

namespace {

// Items are matched by their two attributes alone, whoever stored them, as a keychain matches
// generic passwords by service and account.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "dev.orvem.desktop.GenericPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

KeychainError take(GError* e, KeychainError::Kind kind) {
  KeychainError out{kind, e && e->message ? e->message : "unknown error"};
  if (e) g_error_free(e);
  return out;
}

// The Secret Service connection, with a session for transferring secrets. Its failure is the one
// that means the store cannot be reached at all.
std::optional<KeychainError> open_service() {
  GError* e = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e);
  if (!svc) return take(e, KeychainError::Unreachable);
  g_object_unref(svc);
  return std::nullopt;
}

}  // namespace

std::variant<std::optional<std::string>, KeychainError> keychain_find(std::string_view service, std::string_view account) {
  if (auto e = open_service()) return *e;
  const std::string s(service), a(account);
  GError* e = nullptr;
  SecretValue* v = secret_password_lookup_binary_sync(schema(), nullptr, &e, "service", s.c_str(), "account", a.c_str(),
                                                      nullptr);
  if (e) return take(e, KeychainError::Failure);
  if (!v) return std::optional<std::string>();
  gsize len = 0;
  const gchar* data = secret_value_get(v, &len);
  std::string bytes(data ? data : "", data ? len : 0);
  secret_value_unref(v);
  return std::optional<std::string>(std::move(bytes));
}

std::optional<KeychainError> keychain_store(std::string_view service, std::string_view account, std::string_view password) {
  if (auto e = open_service()) return e;
  const std::string s(service), a(account);
  const std::string label = a + " (" + s + ")";
  // Stored as bytes, so a password holding a NUL character is kept whole.
  SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
  GError* e = nullptr;
  const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &e, "service", s.c_str(), "account", a.c_str(), nullptr);
  secret_value_unref(value);
  if (!ok || e) return take(e, KeychainError::Failure);
  return std::nullopt;
}

std::optional<KeychainError> keychain_delete(std::string_view service, std::string_view account) {
  if (auto e = open_service()) return e;
  const std::string s(service), a(account);
  GError* e = nullptr;
  // False without an error means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &e, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (e) return take(e, KeychainError::Failure);
  return std::nullopt;
}

}  // namespace orvem::platform
