// One command call from a page: name, arguments (JSON or a raw byte body), request headers, the
// calling web view, and the one-shot reply.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>

#include "core/json.h"
#include "host/responder.h"

namespace orvem::host {

class WebView;

struct Request {
  std::string name;
  // JSON arguments, or the raw body (std::string used as bytes).
  std::variant<Json, std::string> payload = Json::object();
  // Header names in lower case.
  std::map<std::string, std::string> headers;
  std::shared_ptr<WebView> webview;
  Responder responder;

  bool is_raw() const { return payload.index() == 1; }
  const Json* json() const { return std::get_if<0>(&payload); }
  const std::string* raw() const { return std::get_if<1>(&payload); }
  const std::string* header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

}  // namespace orvem::host
