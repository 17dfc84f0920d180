/*
 * A shared Slot holds the delivery callbacks and an atomic used flag. Each reply path claims the
 * flag with exchange, so only the first reply is delivered, and the destructor rejects when none
 * came.
 */
#include "host/responder.h"

#include "core/json_parse.h"

namespace orvem::host {

struct Responder::Slot {
  Deliver deliver;
  DeliverText deliver_text;
  std::atomic<bool> used{false};
};

Responder::Responder(Deliver deliver, DeliverText deliver_text) : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
  slot_->deliver_text = std::move(deliver_text);
}

Responder::~Responder() {
  // A default or moved-from responder has no slot and sends nothing.
  if (slot_ && !slot_->used.load()) reject("command ended without a reply");
}

void Responder::resolve(Json value) {
  // exchange tests and claims in one step, so racing threads cannot both deliver.
  if (!slot_ || slot_->used.exchange(true)) return;
  slot_->deliver(true, std::move(value));
}

void Responder::resolve_json_text(std::string json_text) {
  if (!slot_ || slot_->used.exchange(true)) return;
  if (slot_->deliver_text) return slot_->deliver_text(std::move(json_text));
  auto value = parse_json_bounded(json_text);
  // Unreadable text turns the resolve into a rejection carrying the parse error.
  if (!value) return slot_->deliver(false, Json("the reply could not be read: " + value.error()));
  slot_->deliver(true, std::move(*value));
}

void Responder::reject(std::string text) {
  if (!slot_ || slot_->used.exchange(true)) return;
  slot_->deliver(false, Json(std::move(text)));
}

bool Responder::done() const { return !slot_ || slot_->used.load(); }

}  // namespace orvem::host
