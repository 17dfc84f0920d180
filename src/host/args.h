// Readers of a command's arguments. Each takes the argument's key and gives the value or the text
// that rejects the call:
//   invalid args `KEY` for command `NAME`: CAUSE
// where CAUSE is a missing key, a raw body where JSON was expected, or the JSON reader's message. A
// malformed channel string is rejected with its own text, outside that frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/channel.h"
#include "host/request.h"

namespace orvem::host {

using StringMap = std::vector<std::pair<std::string, std::string>>;

class Args {
 public:
  explicit Args(const Request& req) : req_(req) {}

  const Request& request() const { return req_; }
  std::string_view command() const { return req_.name; }

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<uint16_t> u16(std::string_view key) const;
  Result<uint32_t> u32(std::string_view key) const;
  Result<std::optional<uint32_t>> opt_u32(std::string_view key) const;
  Result<std::optional<uint64_t>> opt_u64(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> opt_bool(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> opt_texts(std::string_view key) const;
  // Object of string values, or null.
  Result<std::optional<StringMap>> map(std::string_view key) const;
  // Array of numbers 0 to 255, or null; the bytes as a string.
  Result<std::optional<std::string>> bytes(std::string_view key) const;
  Result<Channel> channel(std::string_view key) const;

  // A required record (or list of records) read by `read`, whose error is the reader's message.
  template <typename T>
  Result<T> record(std::string_view key, const std::function<Result<T>(const Json&)>& read) const {
    auto v = required(key);
    if (!v) return std::move(v).take_error();
    auto r = read(**v);
    if (!r) return err(frame(key, r.error()));
    return r;
  }

  // The optional value under `key` for custom readers (workspace): null when absent, null or when
  // the payload is not an object; an error for a raw body.
  Result<const Json*> optional(std::string_view key) const;
  // The required value under `key`: missing-key and raw-body errors included.
  Result<const Json*> required(std::string_view key) const;

  // "invalid args `key` for command `name`: cause"
  std::string frame(std::string_view key, std::string_view cause) const;

 private:
  template <typename T>
  Result<T> wrap(std::string_view key, Result<T> r) const {
    if (!r) return err(frame(key, r.error()));
    return r;
  }

  const Request& req_;
};

// The text under `key` moved out of the request, with Args::text's errors: a large argument (a file's
// content) is not copied. What is left under `key` is an empty text.
Result<std::string> take_text(Request& req, std::string_view key);

// The standalone channel error text.
std::string invalid_channel_text(std::string_view value);

}  // namespace orvem::host
