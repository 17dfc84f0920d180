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
  // Takes a successful reply already written as JSON text. Without one, such a reply is read back
  // into a value for `deliver`.
  using DeliverText = std::function<void(std::string json_text)>;

  Responder() = default;
  explicit Responder(Deliver deliver, DeliverText deliver_text = nullptr);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  ~Responder();

  void resolve(Json value);
  // A value the command wrote straight to JSON text (a large reply); it must be one well-formed
  // JSON document.
  void resolve_json_text(std::string json_text);
  void reject(std::string text);
  // True when a reply was sent (or there is nobody to reply to).
  bool done() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

}  // namespace orvem::host
