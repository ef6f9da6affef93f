#pragma once
// What the device services (authentication, mass transfer, installs) need of the connected device: the
// two requests, a reply waiter registered ahead of time, the pooled send of mass parts, the state record
// and the device's locks. MiWearServiceDevice provides it over the connected MiWearDevice; tests hand in
// fakes.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lib/async/mutex.hpp"
#include "lib/async/oneshot.hpp"
#include "lib/error.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/device/received_data.hpp"
#include "miwear/packet/link_packet.hpp"
#include "pb/watch.hpp"
#include "records/device_records.hpp"

namespace tarvelin::miwear {

// A reply waiter registered under a ProtoKey before the request that causes the reply goes out, so an
// early reply is not missed. Dropping it without waiting removes the registration.
class ProtoWaiter {
 public:
  virtual ~ProtoWaiter() = default;
  // The packet, or the device's timeout / closed-channel error; the registration is gone afterwards.
  virtual asio::awaitable<Result<pb::WatchPacket>> wait(std::chrono::milliseconds timeout) = 0;
};

class ServiceDevice {
 public:
  virtual ~ServiceDevice() = default;

  // Frames the packet on the Pb channel with the next sequence number, registers the waiter for that
  // number, writes under the write lock and waits: "deadline has elapsed", "channel closed" or the write
  // error on failure.
  virtual asio::awaitable<Result<ReceivedData>> request(const pb::WatchPacket& packet,
                                                        DataEncryption encryption,
                                                        std::chrono::milliseconds timeout) = 0;

  // Sends the packet encrypted on the Pb channel and waits for the reply with its ProtoKey.
  virtual asio::awaitable<Result<pb::WatchPacket>> request_proto(const pb::WatchPacket& packet,
                                                                 std::chrono::milliseconds timeout) = 0;

  // Registers the waiter for the next packet with this key now ("Another request is already waiting for
  // ProtoKey (t, i)" when one is registered).
  virtual Result<std::unique_ptr<ProtoWaiter>> expect_proto(pb::ProtoKey key) = 0;

  // Queues data in the command pool to be written without the write lock after a fresh acknowledgement
  // waiter is registered; gives that waiter's receiver once the frame is written.
  virtual asio::awaitable<Result<async::OneshotReceiver<async::Unit>>> send_via_pool(
      Bytes data, DataChannel channel, DataEncryption encryption) = 0;

  // The same, with the waiter matched to the frame's sequence number (see AckSlot::register_numbered),
  // so that several parts can wait for their Acks at once.
  virtual asio::awaitable<Result<async::OneshotReceiver<AckOutcome>>> send_numbered_via_pool(
      Bytes data, DataChannel channel, DataEncryption encryption) = 0;
  // A copy of the device's MiWearState.
  virtual asio::awaitable<MiWearState> state() = 0;
  // Runs `change` on the state under the write side of its lock; `change` must not wait for anything.
  virtual asio::awaitable<void> change_state(const std::function<void(MiWearState&)>& change) = 0;

  // Orders direct frame writes; the mass transfer holds it for its whole part loop.
  virtual async::AsyncMutex& write_lock() = 0;

  // True exactly while a mass transfer is in its part loop.
  virtual void set_sending_mass(bool on) = 0;
};

}  // namespace tarvelin::miwear
