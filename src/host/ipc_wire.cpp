/*
 * Turns a page's HTTP request into a command call, and a result into an HTTP reply. accept_call
 * checks the document, method, path, headers and invoke key in that order, and only then decodes
 * the command name and payload. The other functions build app addresses, decode percent escapes
 * and split facility command names.
 */
#include "host/ipc_wire.h"

#include <optional>

#include "core/json_parse.h"
#include "core/text.h"
#include "host/invoke_key.h"

namespace orvem::host::ipc {

bool is_app_uri(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  if (uri.size() == kAppOrigin.size()) return true;
  const char next = uri[kAppOrigin.size()];
  // Anything else would be another host ("orvem://localhost.example") or a port.
  return next == '/' || next == '?' || next == '#';
}

std::string app_page_uri(std::string_view page) {
  std::string out(kAppOrigin);
  if (page.empty() || page.front() != '/') out += '/';
  out += page;
  return out;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both hex digits must lie within the text: "a%2Fb" gives "a/b", while "%zz" or a trailing
    // "%4" is copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

Result<Call> accept_call(const HttpRequest& req, std::string_view invoke_key) {
  if (!is_app_uri(req.document_uri)) return err("the calling document is not the app's: " + req.document_uri);
  if (req.method != "POST") return err("method " + req.method + " is not a call");
  if (req.path.substr(0, kIpcPathPrefix.size()) != kIpcPathPrefix) return err("not a call path");

  Call call;
  std::optional<std::string> key;
  std::string content_type;
  for (const auto& [name, value] : req.headers) {
    // Header names match case-insensitively, and the names stored in the call are lower case.
    std::string lower = text::ascii_lower(name);
    if (lower == kKeyHeader) {
      // Two key headers are one too many: a proxy or a page could be playing games with them.
      if (key) return err("invoke key given twice");
      key = value;
      continue;
    }
    if (lower == "origin" && value != kAppOrigin) return err("foreign origin " + value);
    if (lower == "content-type") content_type = text::ascii_lower(value);
    auto [it, inserted] = call.headers.emplace(std::move(lower), value);
    // A repeated header other than the key is joined to the earlier value with ", " rather than
    // dropped.
    if (!inserted) it->second += ", " + value;
  }
  if (!key || !invoke_key_matches(invoke_key, *key)) return err("missing or wrong invoke key");

  call.command = percent_decode(req.path.substr(kIpcPathPrefix.size()));
  if (call.command.empty()) return err("no command name");

  // Sixteen is the length of "application/json", so a type with parameters such as ";
  // charset=utf-8" still matches.
  if (content_type.substr(0, 16) == "application/json") {
    if (req.body.empty()) {
      // An empty JSON body counts as an empty object.
      call.payload = Json::object();
    } else {
      auto parsed = parse_json_bounded(req.body);
      if (!parsed) return err("the JSON body of " + call.command + " does not parse: " + parsed.error());
      call.payload = std::move(*parsed);
    }
  } else {
    // Any other content type passes the body through as raw text.
    call.payload = req.body;
  }
  return call;
}

std::string to_json_text(const Json& value) {
  // Compact output; the replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

HttpReply encode_reply(bool ok, const Json& value) { return HttpReply{ok ? 200 : 400, to_json_text(value)}; }

HttpReply refusal() { return HttpReply{403, to_json_text(Json("request refused"))}; }

std::optional<FacilityName> parse_facility_command(std::string_view identifier) {
  constexpr std::string_view kPrefix = "plugin:";
  if (identifier.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = identifier.substr(kPrefix.size());
  const size_t bar = rest.find('|');
  // Splits at the first bar, so "plugin:fs|a|b" gives facility "fs" and command "a|b"; a name
  // without a bar is not a facility command.
  if (bar == std::string_view::npos) return std::nullopt;
  return FacilityName{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

}  // namespace orvem::host::ipc
