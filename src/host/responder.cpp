#include "host/responder.h"

namespace orvem::host {

struct Responder::Slot {
  Deliver deliver;
  std::atomic<bool> used{false};
};

Responder::Responder(Deliver deliver) : slot_(std::make_shared<Slot>()) { slot_->deliver = std::move(deliver); }

Responder::~Responder() {
  if (slot_ && !slot_->used.load()) reject("command ended without a reply");
}

void Responder::resolve(Json value) {
  if (!slot_ || slot_->used.exchange(true)) return;
  slot_->deliver(true, std::move(value));
}

void Responder::reject(std::string text) {
  if (!slot_ || slot_->used.exchange(true)) return;
  slot_->deliver(false, Json(std::move(text)));
}

bool Responder::done() const { return !slot_ || slot_->used.load(); }

}  // namespace orvem::host
