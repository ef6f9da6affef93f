#pragma once
// The device's reply registries, filled by requests and emptied by the receive path:
// - sequence waiters: a reply found by the link frame's sequence number (authentication's request);
// - ProtoKey waiters: a reply found by the packet's (type, id);
// - packet callbacks: every Pb packet of a type, for as long as the device lives.
// Each operation holds the registry's lock only for a map access; nothing is called under it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "lib/async/oneshot.hpp"
#include "lib/error.hpp"
#include "miwear/device/received_data.hpp"
#include "pb/proto_key.hpp"

namespace tarvelin::miwear {

using PacketCallback = std::shared_ptr<const std::function<void(const pb::WatchPacket&)>>;

class ReplyRegistry {
 public:
  // A new waiter for the sequence number; one already there is dropped (its receiver sees
  // "channel closed").
  async::OneshotReceiver<ReceivedData> expect_sequence(std::uint8_t seq);
  // Hands a copy to the waiter of `seq` and takes it out; false when none waits.
  bool deliver_sequence(std::uint8_t seq, const ReceivedData& data);
  // The sequence numbers that have a waiter, ascending (for the receive log).
  std::vector<std::uint8_t> waiting_sequences() const;

  // A new waiter for the key, replacing (and closing) one already there.
  async::OneshotReceiver<pb::WatchPacket> expect_proto(pb::ProtoKey key);
  // As expect_proto, but refuses with "Another request is already waiting for ProtoKey (type, id)" while
  // a live waiter holds the key. A waiter whose receiver has gone does not count.
  Result<async::OneshotReceiver<pb::WatchPacket>> expect_proto_exclusive(pb::ProtoKey key);
  // Hands a copy to the waiter of the packet's key and takes it out; false when none was registered.
  bool deliver_proto(const pb::WatchPacket& packet);
  // Takes the key's waiter out when its receiver has gone (a request that stopped waiting), so the key
  // is free again; a waiter that replaced it stays.
  void forget_proto_if_abandoned(pb::ProtoKey key);
  void forget_sequence_if_abandoned(std::uint8_t seq);

  // Appended to the type's list; called for every Pb packet of that type, in registration order.
  void add_callback(std::uint32_t type, PacketCallback callback);
  std::vector<PacketCallback> callbacks_for(std::uint32_t type) const;

  // Drops every sequence and ProtoKey waiter, so those still waiting fail at once with "channel closed"
  // (the device went away). Callbacks stay.
  void close_waiters();

 private:
  mutable std::mutex mutex_;
  std::map<std::uint8_t, async::OneshotSender<ReceivedData>> sequence_;
  std::unordered_map<pb::ProtoKey, async::OneshotSender<pb::WatchPacket>> proto_;
  std::unordered_map<std::uint32_t, std::vector<PacketCallback>> callbacks_;
};

// "(type, id)", as log lines and error texts write a key.
std::string proto_key_text(pb::ProtoKey key);

}  // namespace tarvelin::miwear
