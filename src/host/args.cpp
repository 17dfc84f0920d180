/*
 * Reads typed values out of a request's JSON payload: required and optional find the value or
 * explain its absence, each typed reader converts it with a jsonmsg reader, and any failure is
 * wrapped by frame with the key and command name. Required readers reject a missing key, while
 * optional readers give an empty optional for a missing or null key. Both kinds reject a raw bytes
 * payload.
 */
#include "host/args.h"

#include "core/json_messages.h"

namespace orvem::host {

namespace jm = orvem::jsonmsg;

// Builds the shared prefix of every framed error; cause is appended as it is.
std::string Args::frame(std::string_view key, std::string_view cause) const {
  return "invalid args `" + std::string(key) + "` for command `" + req_.name + "`: " + std::string(cause);
}

std::string invalid_channel_text(std::string_view value) {
  return "invalid channel value `" + std::string(value) + "`, expected a string in the `__CHANNEL__:ID` format";
}

Result<const Json*> Args::required(std::string_view key) const {
  // A bytes payload carries no keys, so the lookup fails before it begins.
  if (req_.is_raw()) {
    return err(frame(key, "command " + req_.name + " expected a value for key " + std::string(key) +
                              " but the IPC call used a bytes payload"));
  }
  const Json& j = *req_.json();
  const Json* v = nullptr;
  // A payload that is not an object counts as lacking every key.
  if (j.is_object()) {
    auto it = j.find(std::string(key));
    if (it != j.end()) v = &*it;
  }
  if (!v) return err(frame(key, "command " + req_.name + " missing required key " + std::string(key)));
  return v;
}

Result<const Json*> Args::optional(std::string_view key) const {
  // Raw bodies are refused even for optional keys, so a caller cannot mistake one for an absent
  // key.
  if (req_.is_raw()) {
    return err(frame(key, "command " + req_.name + " expected a value for key " + std::string(key) +
                              " but the IPC call used a bytes payload"));
  }
  const Json& j = *req_.json();
  // Unlike required, a non-object payload yields null rather than an error, and so does a key
  // whose value is an explicit null.
  if (!j.is_object()) return static_cast<const Json*>(nullptr);
  auto it = j.find(std::string(key));
  if (it == j.end() || it->is_null()) return static_cast<const Json*>(nullptr);
  return &*it;
}

Result<std::string> Args::text(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  return wrap(key, jm::as_string(**v));
}

Result<std::string> take_text(Request& req, std::string_view key) {
  const Args a(req);
  auto v = a.required(key);
  if (!v) return std::move(v).take_error();
  // The type is checked here, before anything is moved out of the request.
  if (!(*v)->is_string()) return err(a.frame(key, jm::invalid_type(**v, jm::kString)));
  // The payload is the Json alternative, since required already refused a raw body, and at() finds
  // the key that required found.
  Json& value = std::get<Json>(req.payload).at(std::string(key));  // there, as `required` found
  // Moving out through the string reference avoids copying a large argument.
  return std::move(value.get_ref<std::string&>());
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::move(v).take_error();
  // Absent or null: an empty optional, not an error.
  if (!*v) return std::optional<std::string>();
  auto s = jm::as_string(**v);
  if (!s) return err(frame(key, s.error()));
  return std::optional<std::string>(std::move(*s));
}

Result<uint16_t> Args::u16(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  // UINT16_MAX is the limit handed to the reader, so the narrowing cast below only sees values up
  // to 65535.
  auto n = jm::as_unsigned(**v, UINT16_MAX, jm::kU16);
  if (!n) return err(frame(key, n.error()));
  return static_cast<uint16_t>(*n);
}

Result<uint32_t> Args::u32(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  auto n = jm::as_unsigned(**v, UINT32_MAX, jm::kU32);
  if (!n) return err(frame(key, n.error()));
  return static_cast<uint32_t>(*n);
}

Result<std::optional<uint32_t>> Args::opt_u32(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::move(v).take_error();
  if (!*v) return std::optional<uint32_t>();
  auto n = jm::as_unsigned(**v, UINT32_MAX, jm::kU32);
  if (!n) return err(frame(key, n.error()));
  return std::optional<uint32_t>(static_cast<uint32_t>(*n));
}

Result<std::optional<uint64_t>> Args::opt_u64(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::move(v).take_error();
  if (!*v) return std::optional<uint64_t>();
  auto n = jm::as_unsigned(**v, UINT64_MAX, jm::kU64);
  if (!n) return err(frame(key, n.error()));
  return std::optional<uint64_t>(*n);
}

Result<bool> Args::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  return wrap(key, jm::as_bool(**v));
}

Result<std::optional<bool>> Args::opt_bool(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::move(v).take_error();
  if (!*v) return std::optional<bool>();
  auto b = jm::as_bool(**v);
  if (!b) return err(frame(key, b.error()));
  return std::optional<bool>(*b);
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  return wrap(key, jm::as_string_list(**v));
}

Result<std::optional<std::vector<std::string>>> Args::opt_texts(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::move(v).take_error();
  if (!*v) return std::optional<std::vector<std::string>>();
  auto l = jm::as_string_list(**v);
  if (!l) return err(frame(key, l.error()));
  return std::optional<std::vector<std::string>>(std::move(*l));
}

Result<std::optional<StringMap>> Args::map(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::move(v).take_error();
  if (!*v) return std::optional<StringMap>();
  auto m = jm::as_string_map(**v);
  if (!m) return err(frame(key, m.error()));
  return std::optional<StringMap>(std::move(*m));
}

Result<std::optional<std::string>> Args::bytes(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::move(v).take_error();
  if (!*v) return std::optional<std::string>();
  // The reader turns the numbers into one byte string, so [0, 255] becomes a two-byte string.
  auto b = jm::as_byte_list(**v);
  if (!b) return err(frame(key, b.error()));
  return std::optional<std::string>(std::move(*b));
}

Result<Channel> Args::channel(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::move(v).take_error();
  const Json& j = **v;
  if (!j.is_string()) return err(frame(key, jm::invalid_type(j, jm::kString)));
  const auto& s = j.get_ref<const std::string&>();
  auto id = parse_channel_id(s);
  // The channel error stands alone, without the frame, and quotes the whole string.
  if (!id) return err(invalid_channel_text(s));
  // The channel is tied to the web view the request came from.
  return Channel(*id, req_.webview);
}

}  // namespace orvem::host
