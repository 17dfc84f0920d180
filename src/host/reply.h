// Reply conventions: a success value is written as JSON, an error text rejects the call as a JSON
// string.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "host/request.h"

namespace orvem::host {

inline void reply(Request& req, Result<Json> r) {
  if (r) {
    req.responder.resolve(std::move(*r));
  } else {
    req.responder.reject(r.error());
  }
}
inline void reply_ok(Request& req, Json v = nullptr) { req.responder.resolve(std::move(v)); }
inline void reply_error(Request& req, std::string text) { req.responder.reject(std::move(text)); }
inline void reply_status(Request& req, const Status& s) {
  if (s) {
    req.responder.resolve(nullptr);
  } else {
    req.responder.reject(s.error());
  }
}
inline void respond_string_list(Request& req, Result<std::vector<std::string>> r) {
  if (!r) return req.responder.reject(r.error());
  Json arr = Json::array();
  for (auto& s : *r) arr.push_back(std::move(s));
  req.responder.resolve(std::move(arr));
}

}  // namespace orvem::host
