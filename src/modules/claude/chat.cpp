/*
 * Runs one Claude Code turn per request and streams its output into a page channel as small JSON
 * events. cmd_claude_chat_send collects the arguments and hands a ChatRun to the blocking pool.
 * run_chat spawns the program with chat_arguments and registers the child in ClaudeState::chats
 * under the request's id. It then feeds stdout line by line through ChatStreamParser, which maps
 * stream-json records to "started", "delta", "toolUse", "toolResult", "done" and "error" events.
 * cmd_claude_chat_cancel takes the child out of the same map and kills its process group.
 */
#include "modules/claude/chat.h"

#include <csignal>
#include <cmath>
#include <memory>
#include <thread>

#include "core/json_parse.h"
#include "core/text.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/claude/context_server.h"
#include "modules/claude/runner.h"
#include "modules/claude/state.h"

namespace orvem::claude {

namespace {

// Error text used when the program fails and leaves nothing usable on stderr.
constexpr std::string_view kExitedUnexpectedly = "Claude Code exited unexpectedly.";

Json event(std::string_view kind) {
  Json e = Json::object();
  e["kind"] = kind;
  return e;
}

Json error_event(std::string_view message) {
  Json e = event("error");
  e["message"] = message;
  return e;
}

// Null for a non-object or a missing key, so callers can chain lookups on records of any shape.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// An absent, non-boolean or false value all count as false.
bool bool_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

// A value parsed as signed is accepted only when it is not negative. Anything else gives none,
// which callers turn into defaults.
std::optional<uint64_t> unsigned_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

const Json* content_array(const Json& record) {
  const Json* message = member(record, "message");
  if (!message || !message->is_object()) return nullptr;
  const Json* content = member(*message, "content");
  return content && content->is_array() ? content : nullptr;
}

// A content item is either a bare string or an object with a text member.
std::optional<std::string> content_item_text(const Json& item) {
  if (item.is_string()) return item.get<std::string>();
  return text_member(item, "text");
}

// A tool_use block without a string id or name gives no event. A missing input is sent as null.
std::optional<Json> parse_tool_use_block(const Json& block) {
  auto id = text_member(block, "id");
  auto name = text_member(block, "name");
  if (!id || !name) return std::nullopt;
  Json e = event("toolUse");
  e["id"] = *id;
  e["name"] = *name;
  const Json* input = member(block, "input");
  e["input"] = input ? *input : Json(nullptr);
  return e;
}

std::optional<Json> parse_tool_result_block(const Json& block) {
  auto id = text_member(block, "tool_use_id");
  if (!id) return std::nullopt;
  std::string output;
  const Json* content = member(block, "content");
  // The content becomes one text: empty for absent or null, the string itself, or for an array the
  // text of each usable item joined by newlines. Any other value is sent as its JSON dump.
  // Example: ["a", {"type":"image"}, {"text":"b"}] gives "a\nb", because an item without text adds
  // no separator.
  if (!content || content->is_null()) {
  } else if (content->is_string()) {
    output = content->get<std::string>();
  } else if (content->is_array()) {
    bool first = true;
    for (const auto& item : *content) {
      auto t = content_item_text(item);
      if (!t) continue;
      if (!first) output += '\n';
      output += *t;
      first = false;
    }
  } else {
    output = content->dump();
  }
  Json e = event("toolResult");
  e["tool_use_id"] = *id;
  e["output"] = std::move(output);
  e["is_error"] = bool_member(block, "is_error");
  return e;
}

// Keeps only blocks whose type member equals type and that parse; all other blocks are dropped
// without notice.
std::vector<Json> collect_blocks(const Json& content, std::string_view type,
                                 std::optional<Json> (*parse)(const Json&)) {
  std::vector<Json> out;
  for (const auto& block : content) {
    if (!block.is_object() || text_member(block, "type") != std::optional<std::string>(type)) continue;
    if (auto e = parse(block)) out.push_back(std::move(*e));
  }
  return out;
}

// remembered is the session id taken from the init record, used when the result record carries
// none of its own.
Json result_event(const Json& record, const std::optional<std::string>& remembered) {
  const bool is_error = bool_member(record, "is_error");
  std::optional<std::string> source = text_member(record, "api_error_status");
  // Without api_error_status, an error's message comes from the record's result text.
  if (!source && is_error) source = text_member(record, "result");
  if (is_error) {
    std::string message = source ? *source : "Claude Code failed.";
    // A message recognised as an authentication failure is replaced by the text
    // detect_claude_auth_error gives.
    if (auto auth = detect_claude_auth_error(message)) message = *auth;
    return error_event(message);
  }
  Json usage = nullptr;
  // Usage is sent only when the record has a usage member. Its token counts default to 0 and
  // numTurns to 1; otherwise usage is null.
  if (const Json* u = member(record, "usage")) {
    usage = Json::object();
    usage["inputTokens"] = unsigned_member(*u, "input_tokens").value_or(0);
    usage["outputTokens"] = unsigned_member(*u, "output_tokens").value_or(0);
    usage["cacheReadInputTokens"] = unsigned_member(*u, "cache_read_input_tokens").value_or(0);
    usage["cacheCreationInputTokens"] = unsigned_member(*u, "cache_creation_input_tokens").value_or(0);
    usage["numTurns"] = unsigned_member(record, "num_turns").value_or(1);
    const Json* cost = member(record, "total_cost_usd");
    // A cost that is not a number, or is NaN or infinite, is sent as null.
    if (cost && cost->is_number() && std::isfinite(cost->get<double>())) {
      usage["totalCostUsd"] = cost->get<double>();
    } else {
      usage["totalCostUsd"] = nullptr;
    }
  }
  Json e = event("done");
  if (auto sid = text_member(record, "session_id")) e["session_id"] = *sid;
  else if (remembered) e["session_id"] = *remembered;
  else e["session_id"] = nullptr;
  e["usage"] = std::move(usage);
  return e;
}

}  // namespace

// Answers false only when sending a delta fails. Every other record answers true, including
// malformed, unknown and partly sent ones.
bool ChatStreamParser::handle_line(std::string_view line, const Send& send) {
  const auto trimmed = text::trim(line);
  if (trimmed.empty()) return true;
  auto parsed = parse_json_bounded(trimmed);
  // Lines that are not JSON objects, or have no string type, are skipped.
  if (!parsed || !parsed->is_object()) return true;
  const Json& record = *parsed;
  auto type = text_member(record, "type");
  if (!type) return true;
  if (*type == "system") {
    auto sid = text_member(record, "session_id");
    // Only the init subtype with a session id produces "started". It also keeps the id for the
    // later result record.
    if (text_member(record, "subtype") != std::optional<std::string>("init") || !sid) return true;
    Json e = event("started");
    e["session_id"] = *sid;
    auto model = text_member(record, "model");
    e["model"] = model ? Json(*model) : Json(nullptr);
    session_id_ = *sid;
    send(e);
  } else if (*type == "stream_event") {
    const Json* ev = member(record, "event");
    if (!ev || !ev->is_object() || text_member(*ev, "type") != std::optional<std::string>("content_block_delta")) {
      return true;
    }
    const Json* delta = member(*ev, "delta");
    if (!delta || !delta->is_object() || text_member(*delta, "type") != std::optional<std::string>("text_delta")) {
      return true;
    }
    auto t = text_member(*delta, "text");
    if (!t) return true;
    Json e = event("delta");
    e["text"] = *t;
    return send(e);
  } else if (*type == "assistant" || *type == "user") {
    const Json* content = content_array(record);
    if (!content) return true;
    // Assistant records give tool uses and user records give tool results. Sending stops at the
    // first event the channel refuses.
    auto events = *type == "assistant" ? collect_blocks(*content, "tool_use", &parse_tool_use_block)
                                       : collect_blocks(*content, "tool_result", &parse_tool_result_block);
    for (const auto& e : events) {
      if (!send(e)) break;
    }
  } else if (*type == "result") {
    send(result_event(record, session_id_));
  }
  return true;
}

std::vector<std::string> chat_arguments(const ChatOptions& o) {
  // Fixed flags for streamed JSON with partial messages, which is what produces the stream_event
  // deltas handled above.
  std::vector<std::string> a = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages"};
  if (o.resume) {
    a.push_back("--resume");
    a.push_back(*o.resume);
  }
  if (o.append_system && !o.append_system->empty()) {
    a.push_back("--append-system-prompt");
    a.push_back(*o.append_system);
  }
  // With an MCP config, the terminal tool is the one tool allowed.
  if (o.mcp_config) {
    a.push_back("--mcp-config");
    a.push_back(*o.mcp_config);
    a.push_back("--allowedTools");
    a.push_back(std::string(kTerminalToolName));
  }
  if (o.model && !o.model->empty()) {
    a.push_back("--model");
    a.push_back(*o.model);
  }
  // "--" ends the options, so a prompt that starts with a dash is still taken as the prompt.
  a.push_back("--");
  a.push_back(o.prompt);
  return a;
}

namespace {

// Everything one turn needs, moved whole onto the blocking pool. The state is held by shared
// pointer, so the chats map stays reachable from the pool.
struct ChatRun {
  std::shared_ptr<ClaudeState> state;
  host::Channel channel;
  std::string id;
  ChatOptions options;
  std::optional<std::string> cwd;
  std::optional<std::string> snapshot;
};

// The whole turn, on the blocking pool. Every event is sent from here or from the reader thread.
Status run_chat(ChatRun run) {
  // Each failure both sends an error event on the channel and becomes the turn's error status.
  auto fail = [&](std::string message) -> Status {
    run.channel.send(error_event(message));
    return err(std::move(message));
  };
  // Whatever write_terminal_context returns for the snapshot becomes the MCP config passed to the
  // program.
  if (run.snapshot) run.options.mcp_config = write_terminal_context(*run.snapshot);

  auto path = locate_claude();
  if (!path) return fail(std::string(kNotInstalled));
  // Checks the prompt and, when given, the appended system prompt against kMaxArgumentBytes before
  // anything is spawned. A null pointer in the list stands for an absent appended prompt and is
  // skipped.
  for (const std::string* arg : {&run.options.prompt, run.options.append_system ? &*run.options.append_system : nullptr}) {
    if (arg && arg->size() > kMaxArgumentBytes) {
      return fail("The message is too long to pass to Claude Code (" + std::to_string(arg->size()) +
                  " bytes; at most " + std::to_string(kMaxArgumentBytes) + " fit in one argument).");
    }
  }
  auto cmd = claude_command(*path, chat_arguments(run.options));
  if (run.cwd && !run.cwd->empty()) cmd.cwd = *run.cwd;
  cmd.stdout_mode = proc::Stdio::Pipe;
  cmd.stderr_mode = proc::Stdio::Pipe;
  auto spawned = proc::spawn(std::move(cmd));
  if (!spawned) return fail("Could not start Claude Code: " + spawned.error());
  // Shared so the chats map and a cancel can hold the same child while this thread waits on it.
  std::shared_ptr<proc::Child> child(std::move(*spawned));
  UniqueFd out = std::move(child->stdout_fd());
  UniqueFd errfd = std::move(child->stderr_fd());
  {
    std::lock_guard lock(run.state->chats_mu);
    // Overwrites any earlier entry under the same id.
    run.state->chats[run.id] = child;
  }

  ExitMark exit;
  // Parses stdout into events and sends them on its own copy of the channel.
  std::thread reader([&exit, channel = run.channel, out = std::move(out)]() mutable {
    ChatStreamParser parser;
    auto send = [&](const Json& e) { return channel.send(e); };
    read_lines(out.get(), exit, [&](std::string_view line) { return parser.handle_line(line, send); });
    out.reset();
  });
  std::string stderr_bytes;
  // Collects all of stderr alongside stdout; it is used only for the failure message.
  std::thread collector([&exit, &stderr_bytes, errfd = std::move(errfd)]() mutable {
    stderr_bytes = read_all(errfd.get(), exit);
    errfd.reset();
  });
  // Order: wait for the child, mark exit for both readers, then join them before stderr_bytes is
  // read.
  const proc::ExitStatus status = child->wait();
  exit.mark();
  reader.join();
  collector.join();
  {
    // Only this turn's own entry: a newer turn under the same id keeps its place.
    std::lock_guard lock(run.state->chats_mu);
    auto it = run.state->chats.find(run.id);
    // Compared by pointer: a cancel may already have removed this entry, or a newer turn may have
    // replaced it.
    if (it != run.state->chats.end() && it->second == child) run.state->chats.erase(it);
  }
  if (status.success()) return ok_status();
  std::string message(kExitedUnexpectedly);
  // Trimmed stderr replaces the default message only when it is valid UTF-8 and not blank.
  if (text::is_valid_utf8(stderr_bytes)) {
    const auto trimmed = text::trim(stderr_bytes);
    if (!trimmed.empty()) message = std::string(trimmed);
  }
  if (auto auth = detect_claude_auth_error(message)) message = *auth;
  return fail(std::move(message));
}

}  // namespace

void cmd_claude_chat_send(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto id = a.text("id");
  if (!id) return host::reply_error(req, id.error());
  auto prompt = a.text("prompt");
  if (!prompt) return host::reply_error(req, prompt.error());
  auto cwd = a.opt_text("cwd");
  if (!cwd) return host::reply_error(req, cwd.error());
  auto resume = a.opt_text("resume");
  if (!resume) return host::reply_error(req, resume.error());
  auto model = a.opt_text("model");
  if (!model) return host::reply_error(req, model.error());
  auto append = a.opt_text("appendSystem");
  if (!append) return host::reply_error(req, append.error());
  auto snapshot = a.opt_text("terminalSnapshot");
  if (!snapshot) return host::reply_error(req, snapshot.error());
  auto channel = a.channel("onEvent");
  if (!channel) return host::reply_error(req, channel.error());

  ChatRun run;
  app.state<ClaudeState>();
  run.state = app.states().try_get<ClaudeState>();
  run.channel = *channel;
  run.id = std::move(*id);
  run.options.prompt = std::move(*prompt);
  run.options.resume = std::move(*resume);
  run.options.model = std::move(*model);
  run.options.append_system = std::move(*append);
  run.cwd = std::move(*cwd);
  run.snapshot = std::move(*snapshot);
  // The responder moves out of the request into a shared pointer for the completion callback. That
  // callback resolves with null on success or rejects with the error text.
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  app.runtime().spawn_blocking<Unit>([run = std::move(run)]() mutable { return run_chat(std::move(run)); },
                                     [responder](Status r) {
                                       if (!r) return responder->reject(r.error());
                                       responder->resolve(nullptr);
                                     });
}

// An unknown id is not an error: the reply is ok and nothing is killed.
void cmd_claude_chat_cancel(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto id = a.text("id");
  if (!id) return host::reply_error(req, id.error());
  auto& state = app.state<ClaudeState>();
  std::shared_ptr<proc::Child> child;
  {
    std::lock_guard lock(state.chats_mu);
    auto it = state.chats.find(*id);
    if (it != state.chats.end()) {
      // Taken out of the map under the lock, so run_chat's later removal finds no entry or a
      // different one and leaves it alone.
      child = std::move(it->second);
      state.chats.erase(it);
    }
  }
  // The whole group, so tools and servers the agent started end with it.
  if (child && !child->kill_group(SIGKILL)) child->kill(SIGKILL);
  host::reply_ok(req);
}

}  // namespace orvem::claude
