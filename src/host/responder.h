// The reply handle of one call. Used exactly once: resolve with a JSON value or reject with an error
// text (sent to the page as a JSON string). A responder dropped without a reply rejects the call, so
// a page never waits forever on a command that lost its way.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"

namespace orvem::host {

class Responder {
 public:
  // `deliver(ok, value)` is called once, from whatever thread replies; the host finishes the reply on
  // its own thread.
  using Deliver = std::function<void(bool ok, Json value)>;

  Responder() = default;
  explicit Responder(Deliver deliver);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  ~Responder();

  void resolve(Json value);
  void reject(std::string text);
  // True when a reply was sent (or there is nobody to reply to).
  bool done() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

}  // namespace orvem::host
