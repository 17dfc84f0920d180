#include "core/json_parse.h"

#include <set>
#include <string>
#include <vector>

#include "core/json_messages.h"

namespace orvem {

namespace {

// "[json.exception.parse_error.101] parse error at ...": the tag means nothing to a reader.
std::string without_tag(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// A decimal number reduced to sign, significant digits and the power of ten of the last of them, so
// that "1e5", "100000.0" and "1.00E+5" compare equal.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  long long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

Decimal to_decimal(std::string_view s) {
  Decimal d;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.negative = s[i++] == '-';
  long long exp = 0;
  bool in_fraction = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      in_fraction = true;
    } else if (c >= '0' && c <= '9') {
      if (!(d.digits.empty() && c == '0')) d.digits += c;
      if (in_fraction) --exp;
    } else {
      break;  // 'e' or 'E'
    }
  }
  if (i < s.size()) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) exp_negative = s[i++] == '-';
    long long e = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (e < 1000000000) e = e * 10 + (s[i] - '0');  // far past any double; only equality matters
    }
    exp += exp_negative ? -e : e;
  }
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++exp;
  }
  if (d.digits.empty()) return Decimal{};  // every zero is the same value
  d.exponent = exp;
  return d;
}

// Builds the value as the library's own parser does, and stops at the first level past the limit.
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  BoundedBuilder(Json& root, const JsonReadRules& rules) : json_sax_dom_parser(root, false), rules_(rules) {}

  bool start_object(size_t len) {
    if (!enter()) return false;
    if (rules_.unique_keys) keys_.emplace_back();
    return json_sax_dom_parser::start_object(len);
  }
  bool end_object() {
    --depth_;
    if (rules_.unique_keys) keys_.pop_back();
    return json_sax_dom_parser::end_object();
  }
  bool start_array(size_t len) { return enter() && json_sax_dom_parser::start_array(len); }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool key(std::string& name) {
    if (rules_.unique_keys && !keys_.back().insert(name).second) {
      error_ = "duplicate field " + jsonmsg::debug_quoted(name);
      return false;
    }
    return json_sax_dom_parser::key(name);
  }
  bool number_float(double value, const std::string& text) {
    if (rules_.exact_numbers && !(to_decimal(text) == to_decimal(Json(value).dump()))) {
      error_ = std::string(kInexactNumber) + text;
      return false;
    }
    return json_sax_dom_parser::number_float(value, text);
  }
  template <class Exception>
  bool parse_error(size_t position, const std::string& last_token, const Exception& ex) {
    // 406: a number too large for a double ("1e400"), which the grammar allows.
    if (rules_.exact_numbers && ex.id == 406) {
      error_ = std::string(kInexactNumber) + last_token;
    } else {
      error_ = without_tag(ex.what());
    }
    return json_sax_dom_parser::parse_error(position, last_token, ex);
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= rules_.max_depth) return true;
    error_ = "JSON nested deeper than " + std::to_string(rules_.max_depth) + " levels";
    return false;
  }

  const JsonReadRules& rules_;
  size_t depth_ = 0;
  std::vector<std::set<std::string>> keys_;
  std::string error_;
};

}  // namespace

Result<Json> parse_json_bounded(std::string_view text, const JsonReadRules& rules) {
  Json root;
  BoundedBuilder builder(root, rules);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder);
  } catch (const std::exception& e) {
    return err(without_tag(e.what()));
  }
  if (!ok || !builder.error().empty()) {
    return err(builder.error().empty() ? std::string("JSON does not parse") : builder.error());
  }
  return root;
}

Result<Json> parse_json_bounded(std::string_view text, size_t max_depth) {
  return parse_json_bounded(text, JsonReadRules{.max_depth = max_depth});
}

}  // namespace orvem
