/*
 * Adds an MCP connector by running the tool's `mcp add`. The page's JSON record is read into
 * McpAddInput and turned into arguments: a URL with a transport for remote connectors, or a
 * command line split into words shell-style for local ones. The tool then runs on a blocking
 * worker, and a failure is rejected with its stderr text. A project-scoped add runs in the given
 * folder.
 */
#include "modules/claude/mcp.h"

#include <memory>

#include "core/json_messages.h"
#include "core/text.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/claude/runner.h"

namespace orvem::claude {

namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// name, kind, value and scope are required, while transport and cwd may be absent. The first field
// that fails is answered, and nothing is stored until every field has been read.
Result<McpAddInput> read_mcp_add_input(const Json& v) {
  auto obj = jsonmsg::record_object(v, "McpAddInput");
  if (!obj) return std::move(obj).take_error();
  McpAddInput in;
  auto name = jsonmsg::field_string(**obj, "name");
  if (!name) return std::move(name).take_error();
  auto kind = jsonmsg::field_string(**obj, "kind");
  if (!kind) return std::move(kind).take_error();
  auto value = jsonmsg::field_string(**obj, "value");
  if (!value) return std::move(value).take_error();
  auto transport = jsonmsg::field_opt_string(**obj, "transport");
  if (!transport) return std::move(transport).take_error();
  auto scope = jsonmsg::field_string(**obj, "scope");
  if (!scope) return std::move(scope).take_error();
  auto cwd = jsonmsg::field_opt_string(**obj, "cwd");
  if (!cwd) return std::move(cwd).take_error();
  in.name = std::move(*name);
  in.kind = std::move(*kind);
  in.value = std::move(*value);
  in.transport = std::move(*transport);
  in.scope = std::move(*scope);
  in.cwd = std::move(*cwd);
  return in;
}

Result<std::vector<std::string>> split_shell_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (is_blank_char(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (i + 1 == line.size()) return err("The command ends with a lone backslash.");
      ++i;
      if (line[i] != '\n') word.push_back(line[i]);  // a backslash-newline joins lines
    } else if (c == '\'') {
      const auto close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return err("The command has an unclosed quote.");
      word.append(line.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      size_t j = i + 1;
      for (;; ++j) {
        if (j >= line.size()) return err("The command has an unclosed quote.");
        if (line[j] == '"') break;
        if (line[j] == '\\' && j + 1 < line.size()) {
          const char n = line[j + 1];
          if (n == '$' || n == '`' || n == '"' || n == '\\') {
            word.push_back(n);
            ++j;
            continue;
          }
          if (n == '\n') {
            ++j;
            continue;
          }
        }
        word.push_back(line[j]);
      }
      i = j;
    } else {
      word.push_back(c);
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// A scope other than "project" becomes user, and a transport other than "sse" becomes http. A
// remote add gives `mcp add --scope user --transport http -- <name> <url>`.
Result<McpAddCommand> mcp_add_command(const McpAddInput& in) {
  const std::string name(text::trim(in.name));
  const std::string value(text::trim(in.value));
  if (name.empty()) return err("Give the connector a name.");
  if (value.empty()) return err("Enter a URL or command.");
  McpAddCommand c;
  const bool project = in.scope == "project";
  // Every option first and every value the person typed after "--": a name or URL beginning with "-"
  // is then only a name or URL.
  c.args = {"mcp", "add", "--scope", project ? "project" : "user"};
  if (in.kind == "remote") {
    c.args.insert(c.args.end(),
                  {"--transport", in.transport == std::optional<std::string>("sse") ? "sse" : "http", "--", name, value});
  } else {
    auto words = split_shell_words(value);
    if (!words) return std::move(words).take_error();
    if (words->empty()) return err("Enter a URL or command.");
    c.args.push_back("--");
    c.args.push_back(name);
    c.args.insert(c.args.end(), words->begin(), words->end());
  }
  // A working folder is used only for project scope and only when one was given.
  if (project && in.cwd && !in.cwd->empty()) c.cwd = *in.cwd;
  return c;
}

void cmd_claude_mcp_add(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto input = a.record<McpAddInput>("input", &read_mcp_add_input);
  if (!input) return host::reply_error(req, input.error());
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  app.runtime().spawn_blocking<Unit>(
      [in = std::move(*input)]() -> Status {
        auto c = mcp_add_command(in);
        if (!c) return std::move(c).take_error();
        auto path = locate_claude();
        if (!path) return err(std::string(kNotInstalled));
        auto cmd = claude_command(*path, std::move(c->args));
        cmd.cwd = c->cwd;
        cmd.stdout_mode = proc::Stdio::Pipe;
        cmd.stderr_mode = proc::Stdio::Pipe;
        auto out = run_to_end(std::move(cmd));
        if (!out) return err("Couldn't run the claude command: " + out.error());
        if (out->status.success()) return ok_status();
        return err(failure_text(out->stderr_bytes, "Adding the connector failed.", true));
      },
      [responder](Status r) {
        if (!r) return responder->reject(r.error());
        responder->resolve(nullptr);
      });
}

}  // namespace orvem::claude
