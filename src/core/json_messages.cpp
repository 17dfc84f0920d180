/*
 * Builds the fixed-wording messages of the JSON argument reader and the typed readers that return
 * them. Each reader checks the JSON type first and, on a mismatch, returns invalid_type; a value
 * of the right type that is out of range gets invalid_value instead. Both name the value found
 * through unexpected, which shows strings through debug_quoted and floats through float_text. The
 * field readers look a key up in an object, report a missing key themselves, and hand the value
 * found to the matching as_ reader.
 */
#include "core/json_messages.h"

#include <cmath>
#include <cstdio>

namespace orvem::jsonmsg {

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

namespace {
// A whole value below 1e16 in magnitude keeps one decimal, so 5.0 shows as "5.0" and not "5".
// Infinities and NaN skip this branch and go through the precision loop.
std::string float_text(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", d);
    return buf;
  }
  // The 17-digit text is returned only when no precision reads back equal, as with NaN, which
  // never compares equal to itself. For 0.1, precision 1 already gives "0.1", which reads back
  // equal and is returned.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Shortest form that reads back the same.
  for (int prec = 1; prec <= 17; ++prec) {
    char t[64];
    std::snprintf(t, sizeof t, "%.*g", prec, d);
    if (std::strtod(t, nullptr) == d) return t;
  }
  return buf;
}
}  // namespace

// Both integer kinds print as "integer", because the library keeps non-negative integers as
// unsigned. Any other type, such as binary, falls to "unknown".
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string invalid_length(size_t len, std::string_view expected) {
  return "invalid length " + std::to_string(len) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

// The separators depend on the count: two variants give "`a` or `b`", three give "`a`, `b`, or
// `c`", one gives just "`a`", and none gives "nothing".
std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> variants) {
  std::string out = "unknown variant `" + std::string(got) + "`, expected ";
  const size_t n = variants.size();
  size_t i = 0;
  for (auto v : variants) {
    if (i > 0) out += (n == 2) ? " or " : (i + 1 == n ? ", or " : ", ");
    out += "`" + std::string(v) + "`";
    ++i;
  }
  if (n == 0) out += "nothing";
  return out;
}

Result<std::string> as_string(const Json& v) {
  if (!v.is_string()) return err(invalid_type(v, kString));
  return v.get<std::string>();
}

Result<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return err(invalid_type(v, kBool));
  return v.get<bool>();
}

// A negative integer or one above max is an invalid value, not an invalid type. For example, 70000
// with max 65535 and type "u16" gives "invalid value: integer `70000`, expected u16". Floats, even
// 5.0, are an invalid type.
Result<uint64_t> as_unsigned(const Json& v, uint64_t max, std::string_view type) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > max) return err(invalid_value(v, type));
    return u;
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i < 0 || static_cast<uint64_t>(i) > max) return err(invalid_value(v, type));
    return static_cast<uint64_t>(i);
  }
  return err(invalid_type(v, type));
}

Result<std::vector<std::string>> as_string_list(const Json& v) {
  if (!v.is_array()) return err(invalid_type(v, kSeq));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return err(invalid_type(e, kString));
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> as_string_map(const Json& v) {
  if (!v.is_object()) return err(invalid_type(v, kMap));
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return err(invalid_type(it.value(), kString));
    out.emplace_back(it.key(), it.value().get<std::string>());
  }
  return out;
}

// Each element must be an integer from 0 to 255 and becomes one byte. The first bad element's
// message is returned as it is, e.g. 256 gives "invalid value: integer `256`, expected u8".
Result<std::string> as_byte_list(const Json& v) {
  if (!v.is_array()) return err(invalid_type(v, kSeq));
  std::string out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto b = as_unsigned(e, 255, kU8);
    if (!b) return std::move(b).take_error();
    out.push_back(static_cast<char>(*b));
  }
  return out;
}

// Returns the address of v itself, so v must outlive the pointer.
Result<const Json*> record_object(const Json& v, std::string_view record_name) {
  if (!v.is_object()) return err(invalid_type(v, "struct " + std::string(record_name)));
  return &v;
}

// A missing key is missing_field, while a present null is an invalid type reported as "null".
Result<std::string> field_string(const Json& obj, std::string_view field) {
  auto it = obj.find(std::string(field));
  if (it == obj.end()) return err(missing_field(field));
  return as_string(*it);
}

// An absent key and an explicit null both give an empty optional; any other non-string is an
// error.
Result<std::optional<std::string>> field_opt_string(const Json& obj, std::string_view field) {
  auto it = obj.find(std::string(field));
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  auto s = as_string(*it);
  if (!s) return std::move(s).take_error();
  return std::optional<std::string>(std::move(*s));
}

Result<bool> field_bool(const Json& obj, std::string_view field) {
  auto it = obj.find(std::string(field));
  if (it == obj.end()) return err(missing_field(field));
  return as_bool(*it);
}

}  // namespace orvem::jsonmsg
