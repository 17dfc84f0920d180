// The wire form of command calls between the page and the host. A page of the app's own origin calls
// a command with a POST to "orvem://localhost/ipc/<command, percent-encoded>" carrying the per-run
// invoke key in the "Orvem-Invoke-Key" header and either a JSON body (Content-Type
// application/json) or a raw body with request headers. The reply is the JSON value (status 200) or
// the error text as a JSON string (status 400).
//
// This is the security boundary of the shell: a call is accepted only from a document of the app's
// origin, with no foreign Origin header and with the right key. A refusal says nothing of why.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvem::host::ipc {

inline constexpr std::string_view kAppScheme = "orvem";
inline constexpr std::string_view kAppOrigin = "orvem://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kIpcPathPrefix = "/ipc/";
inline constexpr std::string_view kKeyHeader = "orvem-invoke-key";  // compared in lower case
// The page function that takes batches of channel messages and events.
inline constexpr std::string_view kDeliverFunction = "__ORVEM_DELIVER__";
// The page's own call that reports channel messages it has consumed since the batch that carried
// them ran (a terminal's output once parsed); the body is what its deliver function would return.
// It is the shell's, not a command: it never reaches the dispatcher.
inline constexpr std::string_view kProgressCall = "__orvem_progress";
// Where the program's web process extension leaves the function that sends the same report as a
// user message; the bridge script takes it away before the page's own scripts run.
inline constexpr std::string_view kReportFunction = "__ORVEM_REPORT__";

// Large replies. WebKit carries a response body to the page in small pieces, each a trip between
// processes, which for a reply of hundreds of kilobytes costs more than the command. A page whose
// batches come as user messages numbers its calls in this request header (lower case); a reply of
// at least kReplyByBatchBytes then goes with the batches (host/page_outbox.h), and the call's own
// response is empty and carries kReplyInBatchHeader.
inline constexpr std::string_view kReplyCallHeader = "orvem-reply-call";
inline constexpr std::string_view kReplyInBatchHeader = "Orvem-Reply-In-Batch";
inline constexpr size_t kReplyByBatchBytes = 64 * 1024;

// A document of the app's origin: "orvem://localhost" followed by nothing, "/", "?" or "#".
bool is_app_uri(std::string_view uri);

// The URL of the page `page` ("index.html", "settings.html?tab=x") under the app's origin.
std::string app_page_uri(std::string_view page);

struct HttpRequest {
  std::string method;
  std::string path;  // the URL's path, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string document_uri;  // the calling web view's current document
};

struct Call {
  std::string command;
  std::variant<Json, std::string> payload;
  std::map<std::string, std::string> headers;  // lower-case names, without the invoke key
};

// A call the page may make, or the refusal's reason (for the log only).
Result<Call> accept_call(const HttpRequest& req, std::string_view invoke_key);

struct HttpReply {
  int status = 200;
  std::string body;  // JSON text
};

HttpReply encode_reply(bool ok, const Json& value);
// What a refused caller gets: no reason, no difference between the refusals.
HttpReply refusal();

// JSON text that is always valid UTF-8: invalid bytes inside strings become U+FFFD.
std::string to_json_text(const Json& value);

// %XX escapes decoded; a "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view s);

// "plugin:<facility>|<command>" split into its two names.
struct FacilityName {
  std::string facility;
  std::string command;
};
std::optional<FacilityName> parse_facility_command(std::string_view identifier);

}  // namespace orvem::host::ipc
