#include "miwear/command_pool/ack_slot.hpp"

namespace tarvelin::miwear {

async::OneshotReceiver<async::Unit> AckSlot::register_waiter() {
  auto [tx, rx] = async::make_oneshot<async::Unit>();
  std::optional<async::OneshotSender<async::Unit>> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(sender_, std::move(tx));
  }
  return std::move(rx);
}

bool AckSlot::complete() {
  std::optional<async::OneshotSender<async::Unit>> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(sender_, std::nullopt);
  }
  if (!taken) return false;
  taken->send(async::Unit{});
  return true;
}

bool AckSlot::has_waiter() const {
  std::lock_guard lock(mutex_);
  return sender_.has_value();
}

}  // namespace tarvelin::miwear
