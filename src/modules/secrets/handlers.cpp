#include "modules/secrets/handlers.h"

#include <memory>

#include "host/args.h"
#include "host/reply.h"
#include "modules/secrets/keyring.h"
#include "modules/secrets/state.h"

namespace orvem::secrets {

namespace {

// Keychain calls go over D-Bus and may wait for the user to unlock the store: they run on the
// blocking pool, never on a task worker. Nothing here is logged.
void on_pool(host::App& app, host::Request& req, std::function<Result<Json>()> work) {
  (void)app.state<SecretsState>();  // declared by every keychain command; its absence is a broken invariant
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  app.runtime().spawn_blocking<Json>(std::move(work), [responder](Result<Json> r) {
    if (r) {
      responder->resolve(std::move(*r));
    } else {
      responder->reject(r.error());
    }
  });
}

// `service` and `account`, in that order.
Result<std::pair<std::string, std::string>> read_names(const host::Args& a) {
  auto service = a.text("service");
  if (!service) return std::move(service).take_error();
  auto account = a.text("account");
  if (!account) return std::move(account).take_error();
  return std::pair{std::move(*service), std::move(*account)};
}

// Runs `work` on the entry the names address, once they have passed the entry's checks.
void on_entry(host::App& app, host::Request& req, std::pair<std::string, std::string> names,
              std::function<Result<Json>(const KeyringEntry&)> work) {
  on_pool(app, req, [names = std::move(names), work = std::move(work)]() -> Result<Json> {
    auto entry = open_keyring_entry(names.first, names.second);
    if (!entry) return std::move(entry).take_error();
    return work(*entry);
  });
}

Result<Json> null_or_error(Status s) {
  if (!s) return std::move(s).take_error();
  return Json(nullptr);
}

void cmd_secrets_get(host::App& app, host::Request& req) {
  auto names = read_names(host::Args(req));
  if (!names) return host::reply_error(req, names.error());
  on_entry(app, req, std::move(*names), [](const KeyringEntry& entry) -> Result<Json> {
    auto pw = get_password(entry);
    if (!pw) return std::move(pw).take_error();
    return *pw ? Json(**pw) : Json(nullptr);
  });
}

void cmd_secrets_set(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto names = read_names(a);
  if (!names) return host::reply_error(req, names.error());
  auto password = a.text("password");
  if (!password) return host::reply_error(req, password.error());
  on_entry(app, req, std::move(*names), [password = std::move(*password)](const KeyringEntry& entry) {
    return null_or_error(set_password(entry, password));
  });
}

void cmd_secrets_delete(host::App& app, host::Request& req) {
  auto names = read_names(host::Args(req));
  if (!names) return host::reply_error(req, names.error());
  on_entry(app, req, std::move(*names), [](const KeyringEntry& entry) { return null_or_error(delete_password(entry)); });
}

void cmd_secrets_get_all(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto service = a.text("service");
  if (!service) return host::reply_error(req, service.error());
  auto accounts = a.texts("accounts");
  if (!accounts) return host::reply_error(req, accounts.error());
  on_pool(app, req, [service = std::move(*service), accounts = std::move(*accounts)]() -> Result<Json> {
    // Every failure, of whatever kind, costs only its own account.
    Json out = Json::array();
    for (const auto& account : accounts) {
      auto entry = open_keyring_entry(service, account);
      auto pw = entry ? get_password(*entry) : Result<std::optional<std::string>>(err(""));
      out.push_back(pw && *pw ? Json(**pw) : Json(nullptr));
    }
    return out;
  });
}

}  // namespace

std::span<const host::HandlerEntry> command_handlers() {
  static constexpr host::HandlerEntry kHandlers[] = {
      {"secrets_get", &cmd_secrets_get},
      {"secrets_set", &cmd_secrets_set},
      {"secrets_delete", &cmd_secrets_delete},
      {"secrets_get_all", &cmd_secrets_get_all},
  };
  return kHandlers;
}

}  // namespace orvem::secrets
