// JSON written straight to text, for large replies whose records would otherwise become thousands of
// JSON values only to be written out again. The caller writes a well-formed document; texts are escaped
// as the JSON type's own writer does (invalid UTF-8 becomes U+FFFD).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvem {

class JsonText {
 public:
  void reserve(size_t n) { out_.reserve(n); }

  void begin_object() { value_start(); out_ += '{'; first_ = true; }
  void end_object() { out_ += '}'; first_ = false; }
  void begin_array() { value_start(); out_ += '['; first_ = true; }
  void end_array() { out_ += ']'; first_ = false; }

  // A member's key; its value is the next thing written.
  void key(std::string_view k);

  void string(std::string_view s);
  void opt_string(const std::optional<std::string>& s) { s ? string(*s) : null(); }
  void boolean(bool b) { value_start(); out_ += b ? "true" : "false"; }
  void number(uint64_t n) { value_start(); out_ += std::to_string(n); }
  void null() { value_start(); out_ += "null"; }

  std::string take() && { return std::move(out_); }

 private:
  // Puts the comma between the values of an object or array.
  void value_start() {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_) {
      out_ += ',';
    }
    first_ = false;
  }
  void escaped(std::string_view s);

  std::string out_;
  bool first_ = true;
  bool after_key_ = false;
};

}  // namespace orvem
