/*
 * Lists plugins and marketplaces, enables and disables plugins, and adds and removes marketplaces,
 * all by running the tool's own `plugin` subcommands. Each handler checks its arguments on the
 * calling thread and answers a bad one at once. The work itself goes to the blocking pool through
 * reply_from_pool, whose completion callback answers the moved-out responder. The list commands
 * turn the tool's JSON output into the page's records, and the change commands answer null once
 * the tool succeeds.
 */
#include "modules/claude/plugins.h"

#include <functional>
#include <memory>
#include <vector>

#include "core/json_messages.h"
#include "core/json_parse.h"
#include "core/text.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/claude/runner.h"

namespace orvem::claude {

namespace {

// Parses one JSON array strictly: nothing but white space after it, no member given twice.
Result<Json> parse_array(std::string_view output) {
  const std::string_view trimmed = text::trim(output);
  // Output that is empty or only white space gets a fixed end-of-input message without reaching
  // the parser.
  if (trimmed.empty()) return err("EOF while parsing a value at line 1 column 0");
  // With unique_keys, a record that names a member twice fails the parse instead of keeping one of
  // the two values.
  auto v = parse_json_bounded(trimmed, JsonReadRules{.unique_keys = true});
  if (!v) return v;
  // A valid value that is not an array, such as an object, fails with the type message that names
  // the expected sequence.
  if (!v->is_array()) return err(jsonmsg::invalid_type(*v, jsonmsg::kSeq));
  return v;
}

// An absent member gives an empty string, and a present member that field_opt_string rejects
// passes its error on.
Result<std::string> opt_text_or_empty(const Json& obj, std::string_view key) {
  auto v = jsonmsg::field_opt_string(obj, key);
  if (!v) return std::move(v).take_error();
  return v->value_or("");
}

std::shared_ptr<host::Responder> take_responder(host::Request& req) {
  // The responder leaves the request so the reply can come after the handler returns, and the
  // shared pointer lets the copied callback hold it.
  return std::make_shared<host::Responder>(std::move(req.responder));
}

// Runs `job` on the blocking pool and replies with what it answers.
void reply_from_pool(host::App& app, host::Request& req, std::function<Result<Json>()> job) {
  auto responder = take_responder(req);
  app.runtime().spawn_blocking<Json>(std::move(job), [responder](Result<Json> r) {
    if (!r) return responder->reject(r.error());
    responder->resolve(std::move(*r));
  });
}

// Used by commands whose output is of no use: standard output is dropped, and success answers JSON
// null.
Result<Json> run_for_null(std::vector<std::string> args) {
  auto r = run_claude_cli(args);
  if (!r) return std::move(r).take_error();
  return Json(nullptr);
}

}  // namespace

Result<Json> parse_plugin_list(std::string_view output) {
  // Every failure, whether of the array or of one record, gets this prefix. The first bad record
  // ends the whole parse.
  auto fail = [](const std::string& why) { return err("Couldn't read the plugin list: " + why); };
  auto arr = parse_array(output);
  if (!arr) return fail(arr.error());
  Json out = Json::array();
  for (const auto& raw : *arr) {
    auto obj = jsonmsg::record_object(raw, "RawPlugin");
    if (!obj) return fail(obj.error());
    auto id = jsonmsg::field_string(raw, "id");
    if (!id) return fail(id.error());
    auto version = opt_text_or_empty(raw, "version");
    if (!version) return fail(version.error());
    auto scope = opt_text_or_empty(raw, "scope");
    if (!scope) return fail(scope.error());
    bool enabled = false;
    // A missing or null "enabled" counts as disabled, and a non-boolean value fails the parse.
    if (auto it = raw.find("enabled"); it != raw.end() && !it->is_null()) {
      auto b = jsonmsg::as_bool(*it);
      if (!b) return fail(b.error());
      enabled = *b;
    }
    size_t servers = 0;
    // Only the number of servers is kept; a missing member or a non-object value gives 0 rather
    // than an error.
    if (auto it = raw.find("mcpServers"); it != raw.end() && it->is_object()) servers = it->size();
    // The id splits at its first '@'. For example, "fmt@tools" gives name "fmt" and marketplace
    // "tools", and "a@b@c" gives "a" and "b@c". An id with no '@' is its own name, with an empty
    // marketplace.
    const auto at = id->find('@');
    Json p = Json::object();
    p["id"] = *id;
    p["name"] = at == std::string::npos ? *id : id->substr(0, at);
    p["marketplace"] = at == std::string::npos ? std::string() : id->substr(at + 1);
    p["version"] = *version;
    p["scope"] = *scope;
    p["enabled"] = enabled;
    p["mcpServerCount"] = servers;
    out.push_back(std::move(p));
  }
  return out;
}

Result<Json> parse_marketplace_list(std::string_view output) {
  auto fail = [](const std::string& why) { return err("Couldn't read the marketplace list: " + why); };
  auto arr = parse_array(output);
  if (!arr) return fail(arr.error());
  Json out = Json::array();
  for (const auto& raw : *arr) {
    auto obj = jsonmsg::record_object(raw, "RawMarketplace");
    if (!obj) return fail(obj.error());
    auto name = jsonmsg::field_string(raw, "name");
    if (!name) return fail(name.error());
    auto source = opt_text_or_empty(raw, "source");
    if (!source) return fail(source.error());
    std::string origin;
    // origin keeps the last of these that is present, so a record with both "repo" and "url" shows
    // the url. Each member that is present must pass field_opt_string, or the parse fails.
    for (const char* key : {"path", "repo", "url"}) {
      auto v = jsonmsg::field_opt_string(raw, key);
      if (!v) return fail(v.error());
      if (*v) origin = **v;
    }
    Json m = Json::object();
    m["name"] = *name;
    m["source"] = *source;
    m["origin"] = origin;
    out.push_back(std::move(m));
  }
  return out;
}

void cmd_claude_plugins_list(host::App& app, host::Request& req) {
  reply_from_pool(app, req, []() -> Result<Json> {
    // A missing tool, a refused sign-in or a failed exit comes back as an error from
    // run_claude_cli, and parsing is skipped.
    auto r = run_claude_cli({"plugin", "list", "--json"});
    if (!r) return std::move(r).take_error();
    return parse_plugin_list(*r);
  });
}

void cmd_claude_marketplaces_list(host::App& app, host::Request& req) {
  reply_from_pool(app, req, []() -> Result<Json> {
    auto r = run_claude_cli({"plugin", "marketplace", "list", "--json"});
    if (!r) return std::move(r).take_error();
    return parse_marketplace_list(*r);
  });
}

void cmd_claude_plugin_set_enabled(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto plugin = a.text("plugin");
  if (!plugin) return host::reply_error(req, plugin.error());
  auto enabled = a.boolean("enabled");
  if (!enabled) return host::reply_error(req, enabled.error());
  // The id is trimmed before the blank check, so "   " is refused here without starting the tool.
  const std::string id(text::trim(*plugin));
  if (id.empty()) return host::reply_error(req, "No plugin specified.");
  // The "--" ends the options, so an id that begins with "-" reaches the tool as a plain argument.
  reply_from_pool(app, req, [id, on = *enabled] { return run_for_null({"plugin", on ? "enable" : "disable", "--", id}); });
}

void cmd_claude_marketplace_add(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto source = a.text("source");
  if (!source) return host::reply_error(req, source.error());
  const std::string s(text::trim(*source));
  if (s.empty()) return host::reply_error(req, "Enter a marketplace URL, GitHub repo, or path.");
  // The trimmed source goes after "--" for the same reason, so a path that begins with "-" is not
  // read as a flag.
  reply_from_pool(app, req, [s] { return run_for_null({"plugin", "marketplace", "add", "--", s}); });
}

void cmd_claude_marketplace_remove(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto name = a.text("name");
  if (!name) return host::reply_error(req, name.error());
  const std::string n(text::trim(*name));
  if (n.empty()) return host::reply_error(req, "No marketplace specified.");
  // The trimmed name is passed after "--"; the tool's own error text is what the user sees if the
  // removal fails.
  reply_from_pool(app, req, [n] { return run_for_null({"plugin", "marketplace", "remove", "--", n}); });
}

}  // namespace orvem::claude
