#include "core/json_parse.h"

#include <string>

namespace orvem {

namespace {

// Builds the value as the library's own parser does, and stops at the first level past the limit.
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  BoundedBuilder(Json& root, size_t max_depth) : json_sax_dom_parser(root, false), max_depth_(max_depth) {}

  bool start_object(size_t len) { return enter() && json_sax_dom_parser::start_object(len); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(size_t len) { return enter() && json_sax_dom_parser::start_array(len); }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  template <class Exception>
  bool parse_error(size_t position, const std::string& last_token, const Exception& ex) {
    error_ = ex.what();
    return json_sax_dom_parser::parse_error(position, last_token, ex);
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= max_depth_) return true;
    error_ = "JSON nested deeper than " + std::to_string(max_depth_) + " levels";
    return false;
  }

  size_t max_depth_;
  size_t depth_ = 0;
  std::string error_;
};

}  // namespace

Result<Json> parse_json_bounded(std::string_view text, size_t max_depth) {
  Json root;
  BoundedBuilder builder(root, max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  if (!ok || !builder.error().empty()) {
    return err(builder.error().empty() ? std::string("JSON does not parse") : builder.error());
  }
  return root;
}

}  // namespace orvem
