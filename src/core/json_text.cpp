/*
 * Writes JSON member by member into one buffer. value_start puts a comma between siblings and is
 * skipped once right after a key. escaped copies each run of bytes that needs no escape in a
 * single append.
 */
#include "core/json_text.h"

#include "core/text.h"

namespace orvem {

void JsonText::key(std::string_view k) {
  value_start();
  escaped(k);
  out_ += ':';
  after_key_ = true;
}

void JsonText::string(std::string_view s) {
  value_start();
  // Invalid UTF-8 is first replaced through utf8_lossy, then escaped.
  if (text::is_valid_utf8(s)) return escaped(s);
  escaped(text::utf8_lossy(s));
}

void JsonText::escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  size_t plain = 0;  // start of the run of bytes that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xf];
    }
  }
  out_.append(s.data() + plain, s.size() - plain);
  out_ += '"';
}

}  // namespace orvem
