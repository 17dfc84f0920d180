/*
 * Serves the host's four history commands from the shared HistoryState. Each handler reads its
 * arguments and replies with the argument error when one is missing or wrong. Otherwise it works
 * through a history_loader guard kept in an inner scope, so the guard is released before the reply
 * is sent. command_handlers exposes the handlers by command name.
 */
#include "modules/history/handlers.h"

#include <chrono>

#include "core/text.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/history/loader.h"
#include "modules/history/queries.h"

namespace orvem::history {

namespace {

// The history is never logged: commands can carry secrets typed on the command line.

void cmd_history_suggest(host::App& app, host::Request& req) {
  auto& state = app.state<HistoryState>();
  const host::Args a(req);
  auto line = a.text("line");
  if (!line) return host::reply_error(req, line.error());
  // Stays null when there is no suggestion, so the reply then carries null.
  Json reply = nullptr;
  {
    auto h = history_loader(state);
    if (auto s = suggest_command(h.data, *line)) reply = std::move(*s);
  }
  host::reply_ok(req, std::move(reply));
}

void cmd_history_commands(host::App& app, host::Request& req) {
  auto& state = app.state<HistoryState>();
  const host::Args a(req);
  auto prefix = a.text("prefix");
  if (!prefix) return host::reply_error(req, prefix.error());
  auto limit = a.opt_u64("limit");
  if (!limit) return host::reply_error(req, limit.error());
  std::vector<std::string> names;
  {
    auto h = history_loader(state);
    // Without a limit, at most 50 names are returned; history_list defaults to 200 instead.
    names = command_names(h.data, *prefix, limit->value_or(50));
  }
  host::respond_string_list(req, std::move(names));
}

void cmd_history_record(host::App& app, host::Request& req) {
  auto& state = app.state<HistoryState>();
  const host::Args a(req);
  auto command = a.text("command");
  if (!command) return host::reply_error(req, command.error());
  // Blank or all-space commands are not recorded, but the request still succeeds.
  if (!text::trim(*command).empty()) {
    auto h = history_loader(state);
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Seconds since the epoch; a clock set before the epoch is stored as 0.
    h.record(*command, secs < 0 ? 0 : static_cast<int64_t>(secs));
  }
  host::reply_ok(req);
}

void cmd_history_list(host::App& app, host::Request& req) {
  auto& state = app.state<HistoryState>();
  const host::Args a(req);
  auto query = a.text("query");
  if (!query) return host::reply_error(req, query.error());
  auto limit = a.opt_u64("limit");
  if (!limit) return host::reply_error(req, limit.error());
  std::vector<std::string> found;
  {
    auto h = history_loader(state);
    found = list_commands(h.data, *query, limit->value_or(200));
  }
  host::respond_string_list(req, std::move(found));
}

}  // namespace

std::span<const host::HandlerEntry> command_handlers() {
  // Static table mapping each command name to its handler; the span returned views it directly.
  static constexpr host::HandlerEntry kHandlers[] = {
      {"history_suggest", &cmd_history_suggest},
      {"history_commands", &cmd_history_commands},
      {"history_record", &cmd_history_record},
      {"history_list", &cmd_history_list},
  };
  return kHandlers;
}

}  // namespace orvem::history
