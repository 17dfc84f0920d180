/*
 * Detection runs `auth status --json` on a blocking worker and reports the tool's path, whether it
 * is signed in and the email, falling back to signed out when the status can't be read. Sign-in
 * spawns `auth login --claudeai` with all three streams piped. Two threads scan stdout and stderr
 * for the sign-in address and send it as a `url` event, and the child's stdin is parked in the
 * shared ClaudeState. While that sign-in runs, `claude_login_submit_code` writes the pasted code
 * there, and it fails once the input is cleared. Sign-out runs `auth logout`.
 */
#include "modules/claude/login.h"

#include <memory>
#include <thread>

#include "core/json_parse.h"
#include "core/os_error.h"
#include "core/process.h"
#include "core/text.h"
#include "host/args.h"
#include "host/reply.h"
#include "modules/claude/runner.h"
#include "modules/claude/state.h"

namespace orvem::claude {

namespace {

// Moves the responder out of the request so a worker's completion callback can answer after the
// handler has returned.
std::shared_ptr<host::Responder> take_responder(host::Request& req) {
  return std::make_shared<host::Responder>(std::move(req.responder));
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Decodes one UTF-8 character at `i` (the text is valid UTF-8); answers it and its length.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  // The leading byte gives the length: 0xC3 gives 2, so `0x3F >> 1` keeps 5 bits. For "é" (C3 A9)
  // that is 0x03, then `(0x03 << 6) | 0x29` gives 0xE9. A sequence cut short by the string's end
  // stops early but still reports its full length.
  const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0x3F >> (len - 1));
  for (size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, len};
}

Json login_event(std::string_view kind) {
  Json e = Json::object();
  e["kind"] = kind;
  return e;
}

Json login_error(std::string_view message) {
  Json e = login_event("error");
  e["message"] = message;
  return e;
}

// Reads one output stream of the sign-in, sending the first address it shows; keeps the text when
// asked to.
void read_login_stream(int fd, const ExitMark& exit, const host::Channel& channel, std::string* keep) {
  // Tracked per stream, so each stream sends at most one address and a sign-in can send up to two.
  bool sent = false;
  read_lines(fd, exit, [&](std::string_view line) {
    if (!sent) {
      if (auto url = extract_https_url(line)) {
        Json e = login_event("url");
        e["url"] = *url;
        channel.send(e);
        sent = true;
      }
    }
    if (keep) {
      keep->append(line);
      keep->push_back('\n');
    }
    // Never asks to stop: the stream is read until it ends or the exit mark is set, so stderr is
    // kept whole.
    return true;
  });
}

Status run_login(std::shared_ptr<ClaudeState> state, host::Channel channel) {
  // Reports a failure twice: as an `error` event on the page's channel and as the Status that
  // rejects the command.
  auto fail = [&](std::string message) -> Status {
    channel.send(login_error(message));
    return err(std::move(message));
  };
  auto path = locate_claude();
  if (!path) return fail(std::string(kNotInstalled));
  auto cmd = claude_command(*path, {"auth", "login", "--claudeai"});
  // Stdin stays a pipe so the pasted code can be written into it later.
  cmd.stdin_mode = proc::Stdio::Pipe;
  cmd.stdout_mode = proc::Stdio::Pipe;
  cmd.stderr_mode = proc::Stdio::Pipe;
  auto spawned = proc::spawn(std::move(cmd));
  if (!spawned) return fail("Could not start `claude auth login`: " + spawned.error());
  std::shared_ptr<proc::Child> child(std::move(*spawned));
  auto input = std::make_shared<LoginInput>();
  input->fd = std::move(child->stdin_fd());
  {
    // An earlier sign-in can no longer be given its code: its input is closed here, so that the tool
    // sees the end of its input and ends, and that call answers, rather than waiting for good.
    std::lock_guard lock(state->login_mu);
    if (state->login_stdin) state->login_stdin->fd.reset();
    state->login_stdin = input;
  }
  UniqueFd out = std::move(child->stdout_fd());
  UniqueFd errfd = std::move(child->stderr_fd());
  ExitMark exit;
  // Both streams are drained at once, so a child blocked on a full stderr pipe can't stall the
  // stdout reader. The lambdas capture locals by reference, so both threads are joined before
  // anything here goes out of scope.
  std::thread out_reader([&] { read_login_stream(out.get(), exit, channel, nullptr); });
  std::string stderr_text;
  std::thread err_reader([&] { read_login_stream(errfd.get(), exit, channel, &stderr_text); });
  const proc::ExitStatus status = child->wait();
  // Marked only after the child has exited, and stderr_text is read only after both joins.
  exit.mark();
  out_reader.join();
  err_reader.join();
  {
    // Only this sign-in's own input: a newer sign-in keeps receiving codes.
    std::lock_guard lock(state->login_mu);
    if (state->login_stdin == input) state->login_stdin.reset();
    input->fd.reset();
  }
  if (status.success()) {
    channel.send(login_event("done"));
    return ok_status();
  }
  const auto trimmed = text::trim(stderr_text);
  // The tool's trimmed stderr becomes the message; when it is empty, a generic retry message is
  // used.
  return fail(trimmed.empty() ? "Sign-in didn't complete. Try again." : std::string(trimmed));
}

}  // namespace

std::optional<std::string> extract_https_url(std::string_view line) {
  const auto at = line.find("https://");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at);
  const std::string valid = text::utf8_lossy(rest);
  rest = valid;
  size_t end = 0;
  while (end < rest.size()) {
    auto [c, len] = decode_at(rest, end);
    if (text::is_white_space(c)) break;
    end += len;
  }
  std::string_view url = rest.substr(0, end);
  // Trailing punctuation is removed one character at a time; a final '/' or an ASCII letter or
  // digit ends the trimming.
  while (!url.empty() && !is_ascii_alnum(url.back()) && url.back() != '/') {
    // Drop one whole character from the end.
    size_t k = url.size() - 1;
    while (k > 0 && (static_cast<unsigned char>(url[k]) & 0xC0) == 0x80) --k;
    url = url.substr(0, k);
  }
  if (url.size() < 9) return std::nullopt;
  return std::string(url);
}

void cmd_claude_code_detect(host::App& app, host::Request& req) {
  auto responder = take_responder(req);
  app.runtime().spawn_blocking<Json>(
      []() -> Result<Json> {
        auto path = locate_claude();
        // A missing tool is a null result, not an error.
        if (!path) return Json(nullptr);
        Json status = Json::object();
        status["path"] = text::utf8_lossy(*path);
        status["loggedIn"] = false;
        status["email"] = nullptr;
        auto cmd = claude_command(*path, {"auth", "status", "--json"});
        cmd.stdout_mode = proc::Stdio::Pipe;
        auto out = run_to_end(std::move(cmd));
        // If the status can't be run, fails or isn't a JSON object, the path is still reported
        // with loggedIn false and email null.
        if (!out || !out->status.success()) return status;
        auto parsed = parse_json_bounded(out->stdout_bytes);
        if (!parsed || !parsed->is_object()) return status;
        const Json& v = *parsed;
        auto logged = v.find("loggedIn");
        if (logged != v.end() && logged->is_boolean()) status["loggedIn"] = logged->get<bool>();
        auto email = v.find("email");
        if (email != v.end() && email->is_string()) status["email"] = *email;
        return status;
      },
      [responder](Result<Json> r) {
        if (!r) return responder->reject(r.error());
        responder->resolve(std::move(*r));
      });
}

void cmd_claude_login(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto channel = a.channel("onEvent");
  if (!channel) return host::reply_error(req, channel.error());
  // Called first so that try_get below finds a state shared with the worker.
  app.state<ClaudeState>();
  auto state = app.states().try_get<ClaudeState>();
  auto responder = take_responder(req);
  app.runtime().spawn_blocking<Unit>([state, ch = *channel]() { return run_login(state, ch); },
                                     [responder](Status r) {
                                       if (!r) return responder->reject(r.error());
                                       responder->resolve(nullptr);
                                     });
}

void cmd_claude_login_submit_code(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto code = a.text("code");
  if (!code) return host::reply_error(req, code.error());
  // The code is trimmed and ended with a newline, so a size of 1 means nothing was pasted.
  const std::string line = std::string(text::trim(*code)) + "\n";
  if (line.size() == 1) return host::reply_error(req, "Paste the code from your browser first.");
  auto& state = app.state<ClaudeState>();
  // The lock is held through the write, so a sign-in finishing or starting can't reset the
  // descriptor mid-write.
  std::lock_guard lock(state.login_mu);
  if (!state.login_stdin || !state.login_stdin->fd) {
    return host::reply_error(req, "No sign-in is waiting for a code. Start signing in again.");
  }
  if (!proc::write_all(state.login_stdin->fd.get(), line.data(), line.size())) {
    // errno is read right after write_all fails, before anything else can change it.
    return host::reply_error(req, "Couldn't send the code to Claude Code: " + os_error_text(errno));
  }
  host::reply_ok(req);
}

void cmd_claude_logout(host::App& app, host::Request& req) {
  auto responder = take_responder(req);
  app.runtime().spawn_blocking<Unit>(
      []() -> Status {
        auto path = locate_claude();
        if (!path) return err(std::string(kNotInstalled));
        auto cmd = claude_command(*path, {"auth", "logout"});
        cmd.stdout_mode = proc::Stdio::Pipe;
        cmd.stderr_mode = proc::Stdio::Pipe;
        auto out = run_to_end(std::move(cmd));
        if (!out) return err("Could not start `claude auth logout`: " + out.error());
        if (out->status.success()) return ok_status();
        return err(failure_text(out->stderr_bytes, "Sign-out didn't complete.", false));
      },
      [responder](Status r) {
        if (!r) return responder->reject(r.error());
        responder->resolve(nullptr);
      });
}

}  // namespace orvem::claude
