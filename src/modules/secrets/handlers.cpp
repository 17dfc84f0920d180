/*
 * Answers the four keychain commands. Each handler reads its arguments first and replies with an
 * error at the first one that is missing or invalid. The keychain work then runs through
 * `on_pool`, which resolves or rejects the request with the work's result. Entries are opened and
 * read through keyring.h, whose error texts are passed on to the page unchanged.
 */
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
  // The responder is moved out of `req` into shared ownership so that the completion callback can
  // hold it; `req` no longer owns a responder after this line.
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  // The work runs on the blocking pool, and its Result then goes to the callback, which turns
  // success into resolve and an error into reject with the error as it stands.
  app.runtime().spawn_blocking<Json>(std::move(work), [responder](Result<Json> r) {
    if (r) {
      responder->resolve(std::move(*r));
    } else {
      responder->reject(r.error());
    }
  });
}

void cmd_secrets_get(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto service = a.text("service");
  // The arguments are checked in order: a missing service is reported even when the account is
  // missing too.
  if (!service) return host::reply_error(req, service.error());
  auto account = a.text("account");
  if (!account) return host::reply_error(req, account.error());
  on_pool(app, req, [service = std::move(*service), account = std::move(*account)]() -> Result<Json> {
    auto entry = open_keyring_entry(service, account);
    // A rejected entry, such as an empty service or account, becomes the request's error without
    // reaching the store.
    if (!entry) return std::move(entry).take_error();
    auto pw = get_password(*entry);
    if (!pw) return std::move(pw).take_error();
    // A missing entry is answered with JSON null, not with an error.
    return *pw ? Json(**pw) : Json(nullptr);
  });
}

void cmd_secrets_set(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto service = a.text("service");
  if (!service) return host::reply_error(req, service.error());
  auto account = a.text("account");
  if (!account) return host::reply_error(req, account.error());
  // The password is read as text like the other arguments, so an empty password passes here and
  // reaches the store.
  auto password = a.text("password");
  if (!password) return host::reply_error(req, password.error());
  on_pool(app, req,
          [service = std::move(*service), account = std::move(*account), password = std::move(*password)]() -> Result<Json> {
            auto entry = open_keyring_entry(service, account);
            if (!entry) return std::move(entry).take_error();
            auto s = set_password(*entry, password);
            if (!s) return std::move(s).take_error();
            // Success carries no data; the page gets null.
            return Json(nullptr);
          });
}

void cmd_secrets_delete(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto service = a.text("service");
  if (!service) return host::reply_error(req, service.error());
  auto account = a.text("account");
  if (!account) return host::reply_error(req, account.error());
  on_pool(app, req, [service = std::move(*service), account = std::move(*account)]() -> Result<Json> {
    auto entry = open_keyring_entry(service, account);
    if (!entry) return std::move(entry).take_error();
    // The keyring layer counts a missing entry as deleted, so deleting twice succeeds.
    auto s = delete_password(*entry);
    if (!s) return std::move(s).take_error();
    return Json(nullptr);
  });
}

void cmd_secrets_get_all(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto service = a.text("service");
  if (!service) return host::reply_error(req, service.error());
  // `texts` yields the list of account names; one missing or invalid list rejects the whole
  // command before any keychain call.
  auto accounts = a.texts("accounts");
  if (!accounts) return host::reply_error(req, accounts.error());
  on_pool(app, req, [service = std::move(*service), accounts = std::move(*accounts)]() -> Result<Json> {
    // Every failure, of whatever kind, costs only its own account.
    Json out = Json::array();
    // The output array has one element per account, in the same order, so the page pairs the
    // results by position.
    for (const auto& account : accounts) {
      auto entry = open_keyring_entry(service, account);
      // When the entry cannot be opened, a placeholder error takes the place of the read, so both
      // kinds of failure meet the same null below.
      auto pw = entry ? get_password(*entry) : Result<std::optional<std::string>>(err(""));
      // Null stands for a missing entry and for every failure alike; the caller cannot tell the
      // two apart.
      out.push_back(pw && *pw ? Json(**pw) : Json(nullptr));
    }
    return out;
  });
}

}  // namespace

std::span<const host::HandlerEntry> command_handlers() {
  // A static table, so the returned span stays valid for the life of the program.
  static constexpr host::HandlerEntry kHandlers[] = {
      {"secrets_get", &cmd_secrets_get},
      {"secrets_set", &cmd_secrets_set},
      {"secrets_delete", &cmd_secrets_delete},
      {"secrets_get_all", &cmd_secrets_get_all},
  };
  return kHandlers;
}

}  // namespace orvem::secrets
