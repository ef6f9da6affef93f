/*
 * Matches packets from the watch to the receivers waiting for them, through one-shot channels kept
 * by sequence number or ProtoKey. Registering stores the sender and returns the receiver;
 * delivering takes the sender out before sending, so an entry serves one reply. One mutex guards
 * the maps, and senders are moved into locals so that sending on them or dropping them happens
 * after it is released.
 */
#include "miwear/device/reply_registry.hpp"

#include <string>
#include <utility>

namespace tarvelin::miwear {

namespace {

// Takes the map's entry out when its receiver has gone; the entry is destroyed by the caller, after
// the registry's lock is released.
template <class Map, class Key>
auto take_if_abandoned(Map& map, const Key& key) {
  typename Map::mapped_type taken;
  auto it = map.find(key);
  if (it != map.end() && it->second.is_closed()) {
    taken = std::move(it->second);
    map.erase(it);
  }
  return taken;
}

// A missing key gives a default-constructed sender, which the deliver methods recognise by valid()
// being false.
template <class Map, class Key>
auto take(Map& map, const Key& key) {
  typename Map::mapped_type taken;
  auto it = map.find(key);
  if (it != map.end()) {
    taken = std::move(it->second);
    map.erase(it);
  }
  return taken;
}

}  // namespace

std::string proto_key_text(pb::ProtoKey key) {
  return "(" + std::to_string(key.type) + ", " + std::to_string(key.id) + ")";
}

async::OneshotReceiver<ReceivedData> ReplyRegistry::expect_sequence(std::uint8_t seq) {
  auto [tx, rx] = async::make_oneshot<ReceivedData>();
  // Declared outside the locked block, so a replaced sender closes its channel only once the mutex
  // is free.
  async::OneshotSender<ReceivedData> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(sequence_[seq], std::move(tx));
  }
  return std::move(rx);
}

bool ReplyRegistry::deliver_sequence(std::uint8_t seq, const ReceivedData& data) {
  async::OneshotSender<ReceivedData> waiter;
  {
    std::lock_guard lock(mutex_);
    waiter = take(sequence_, seq);
  }
  if (!waiter.valid()) return false;
  waiter.send(data);
  return true;
}

std::vector<std::uint8_t> ReplyRegistry::waiting_sequences() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> out;
  out.reserve(sequence_.size());
  for (const auto& [seq, waiter] : sequence_) out.push_back(seq);
  return out;
}

async::OneshotReceiver<pb::WatchPacket> ReplyRegistry::expect_proto(pb::ProtoKey key) {
  auto [tx, rx] = async::make_oneshot<pb::WatchPacket>();
  async::OneshotSender<pb::WatchPacket> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(proto_[key], std::move(tx));
  }
  return std::move(rx);
}

Result<async::OneshotReceiver<pb::WatchPacket>> ReplyRegistry::expect_proto_exclusive(pb::ProtoKey key) {
  auto [tx, rx] = async::make_oneshot<pb::WatchPacket>();
  async::OneshotSender<pb::WatchPacket> abandoned;
  {
    std::lock_guard lock(mutex_);
    auto& slot = proto_[key];
    // A new key gets an empty slot from operator[], which is not valid and so is filled below.
    // Refusal needs an existing live entry, so it leaves no empty slot behind.
    if (slot.valid() && !slot.is_closed()) {
      return CoreError::message("Another request is already waiting for ProtoKey " + proto_key_text(key));
    }
    abandoned = std::exchange(slot, std::move(tx));
  }
  return std::move(rx);
}

bool ReplyRegistry::deliver_proto(const pb::WatchPacket& packet) {
  async::OneshotSender<pb::WatchPacket> waiter;
  {
    std::lock_guard lock(mutex_);
    // With the entry gone, a second packet with the same key gets false unless someone registers
    // again.
    waiter = take(proto_, pb::ProtoKey::of(packet));
  }
  if (!waiter.valid()) return false;
  waiter.send(packet);
  return true;
}

void ReplyRegistry::forget_proto_if_abandoned(pb::ProtoKey key) {
  // Must stay above the lock: locals are destroyed in reverse order, so the mutex is released
  // before the sender goes.
  async::OneshotSender<pb::WatchPacket> abandoned;
  std::lock_guard lock(mutex_);
  abandoned = take_if_abandoned(proto_, key);
}

void ReplyRegistry::forget_sequence_if_abandoned(std::uint8_t seq) {
  async::OneshotSender<ReceivedData> abandoned;
  std::lock_guard lock(mutex_);
  abandoned = take_if_abandoned(sequence_, seq);
}

void ReplyRegistry::add_callback(std::uint32_t type, PacketCallback callback) {
  std::lock_guard lock(mutex_);
  callbacks_[type].push_back(std::move(callback));
}

std::vector<PacketCallback> ReplyRegistry::callbacks_for(std::uint32_t type) const {
  std::lock_guard lock(mutex_);
  auto it = callbacks_.find(type);
  // The copied list lets the caller run callbacks without the lock, and its shared pointers keep
  // them alive. A type with no callbacks gives an empty list.
  return it == callbacks_.end() ? std::vector<PacketCallback>{} : it->second;
}

void ReplyRegistry::close_waiters() {
  std::map<std::uint8_t, async::OneshotSender<ReceivedData>> sequence;
  std::unordered_map<pb::ProtoKey, async::OneshotSender<pb::WatchPacket>> proto;
  std::lock_guard lock(mutex_);
  // Swapping empties the members under the lock; the old senders are destroyed with the local
  // maps, after the unlock, which closes their channels.
  sequence.swap(sequence_);
  proto.swap(proto_);
}

}  // namespace tarvelin::miwear
