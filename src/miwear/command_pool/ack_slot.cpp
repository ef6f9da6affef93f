#include "miwear/command_pool/ack_slot.hpp"

#include <algorithm>
#include <vector>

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

async::OneshotReceiver<AckOutcome> AckSlot::register_numbered(std::uint8_t seq) {
  auto [tx, rx] = async::make_oneshot<AckOutcome>();
  std::lock_guard lock(mutex_);
  prune_abandoned();
  numbered_.emplace_back(seq, std::move(tx));
  return std::move(rx);
}

bool AckSlot::complete(std::uint8_t seq) {
  std::optional<async::OneshotSender<AckOutcome>> oldest;  // the usual case: the Ack of the oldest part
  std::vector<std::pair<std::uint8_t, async::OneshotSender<AckOutcome>>> taken;
  {
    std::lock_guard lock(mutex_);
    prune_abandoned();
    auto it =
        std::find_if(numbered_.begin(), numbered_.end(), [seq](const auto& w) { return w.first == seq; });
    if (it == numbered_.end()) {
      // No numbered waiter for it: the single waiter's, below.
    } else if (it == numbered_.begin()) {
      oldest = std::move(it->second);
      numbered_.pop_front();
    } else {
      const auto end = std::next(it);
      for (auto w = numbered_.begin(); w != end; ++w) taken.push_back(std::move(*w));
      numbered_.erase(numbered_.begin(), end);
    }
  }
  if (oldest) {
    oldest->send(AckOutcome::Acked);
    return true;
  }
  if (taken.empty()) return complete();
  // The watch acknowledged a later part first: it and every part before it end out of order. Senders
  // are completed outside the lock: a waiter may resume inline.
  for (auto& [s, sender] : taken) sender.send(AckOutcome::OutOfOrder);
  return true;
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
  return sender_.has_value() || !numbered_.empty();
}

void AckSlot::prune_abandoned() {
  // A transfer that gave up dropped its receivers; its waiters must not be taken for skipped Acks.
  std::erase_if(numbered_, [](const auto& w) { return w.second.is_closed(); });
}

void AckSlot::drop_numbered() {
  std::deque<std::pair<std::uint8_t, async::OneshotSender<AckOutcome>>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(numbered_);
}

}  // namespace tarvelin::miwear
