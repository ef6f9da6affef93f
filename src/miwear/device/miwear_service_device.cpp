/*
 * Forwards the device services' requests, pooled sends and state access to one connected
 * MiWearDevice, and lets a service register for a reply before sending the request that causes it.
 * For that, expect_proto claims a ProtoKey in the device's reply registry and wraps the receiver
 * in a waiter. Waiting yields the packet or an error text, and destroying the waiter frees the
 * key.
 */
#include "miwear/device/miwear_service_device.hpp"

#include "miwear/device/reply_registry.hpp"

namespace tarvelin::miwear {

namespace {

class RegistryWaiter final : public ProtoWaiter {
 public:
  RegistryWaiter(std::shared_ptr<MiWearDevice> device, pb::ProtoKey key,
                 async::OneshotReceiver<pb::WatchPacket> rx)
      : device_(std::move(device)), key_(key), rx_(std::move(rx)) {}
  ~RegistryWaiter() override {
    // The receiver goes first, so that the registration counts as abandoned and the key is free again.
    { auto gone = std::move(rx_); }
    // Finds nothing when a reply was delivered, since delivery takes the entry out, and leaves a
    // newer live waiter under the same key alone.
    device_->replies().forget_proto_if_abandoned(key_);
  }

  asio::awaitable<Result<pb::WatchPacket>> wait(std::chrono::milliseconds timeout) override {
    auto got = co_await rx_.receive_for(timeout);
    if (got.ok()) co_return std::move(*got.value);
    if (got.is(async::AsyncErrc::deadline_elapsed)) {
      co_return CoreError::message("Timeout waiting for ProtoKey " + proto_key_text(key_));
    }
    // Reached when the sender goes away without a value, as when close_waiters empties the
    // registry or expect_proto replaces this key's entry.
    co_return CoreError::message("Failed to receive proto: sender was dropped for ProtoKey " +
                                 proto_key_text(key_) +
                                 ". Error: " + async::async_error(got.error).plain_text());
  }

 private:
  // Shared ownership keeps the registry alive for the destructor, even if the service object goes
  // first.
  std::shared_ptr<MiWearDevice> device_;
  pb::ProtoKey key_;
  async::OneshotReceiver<pb::WatchPacket> rx_;
};

}  // namespace

asio::awaitable<Result<ReceivedData>> MiWearServiceDevice::request(const pb::WatchPacket& packet,
                                                                   DataEncryption encryption,
                                                                   std::chrono::milliseconds timeout) {
  auto reply = co_await device_->request(packet, DataChannel::Pb, encryption, timeout);
  co_return reply;
}

asio::awaitable<Result<pb::WatchPacket>> MiWearServiceDevice::request_proto(
    const pb::WatchPacket& packet, std::chrono::milliseconds timeout) {
  auto reply = co_await device_->request_proto(packet, DataEncryption::Encrypted, timeout);
  co_return reply;
}

Result<std::unique_ptr<ProtoWaiter>> MiWearServiceDevice::expect_proto(pb::ProtoKey key) {
  auto rx = device_->replies().expect_proto_exclusive(key);
  if (!rx) return std::move(rx).error();
  return std::unique_ptr<ProtoWaiter>(std::make_unique<RegistryWaiter>(device_, key, *std::move(rx)));
}

asio::awaitable<Result<async::OneshotReceiver<async::Unit>>> MiWearServiceDevice::send_via_pool(
    Bytes data, DataChannel channel, DataEncryption encryption) {
  auto ack = co_await device_->send_via_pool(std::move(data), channel, encryption);
  co_return ack;
}

asio::awaitable<Result<async::OneshotReceiver<AckOutcome>>> MiWearServiceDevice::send_numbered_via_pool(
    Bytes data, DataChannel channel, DataEncryption encryption) {
  auto ack = co_await device_->send_numbered_via_pool(std::move(data), channel, encryption);
  co_return ack;
}

asio::awaitable<MiWearState> MiWearServiceDevice::state() { co_return co_await device_->state(); }

// The state stays locked until access is destroyed at the end of the body. The caller must keep
// the function behind the reference alive until the await finishes.
asio::awaitable<void> MiWearServiceDevice::change_state(const std::function<void(MiWearState&)>& change) {
  auto access = co_await device_->write_state();
  change(*access);
}

}  // namespace tarvelin::miwear
