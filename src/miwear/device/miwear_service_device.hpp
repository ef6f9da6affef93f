#pragma once
// The device services' view of the connected MiWearDevice.

#include <memory>

#include "miwear/device/miwear_device.hpp"
#include "miwear/device/service_device.hpp"

namespace tarvelin::miwear {

class MiWearServiceDevice final : public ServiceDevice {
 public:
  // Holds the device for as long as the service runs.
  explicit MiWearServiceDevice(std::shared_ptr<MiWearDevice> device) : device_(std::move(device)) {}

  asio::awaitable<Result<ReceivedData>> request(const pb::WatchPacket& packet, DataEncryption encryption,
                                                std::chrono::milliseconds timeout) override;
  asio::awaitable<Result<pb::WatchPacket>> request_proto(const pb::WatchPacket& packet,
                                                         std::chrono::milliseconds timeout) override;
  // The waiter's failures read as wait_proto's: "Timeout waiting for ProtoKey (t, i)", "Failed to receive
  // proto: sender was dropped for ProtoKey (t, i). Error: channel closed".
  Result<std::unique_ptr<ProtoWaiter>> expect_proto(pb::ProtoKey key) override;
  asio::awaitable<Result<async::OneshotReceiver<async::Unit>>> send_via_pool(
      Bytes data, DataChannel channel, DataEncryption encryption) override;
  asio::awaitable<Result<async::OneshotReceiver<AckOutcome>>> send_numbered_via_pool(
      Bytes data, DataChannel channel, DataEncryption encryption) override;
  asio::awaitable<MiWearState> state() override;
  asio::awaitable<void> change_state(const std::function<void(MiWearState&)>& change) override;
  async::AsyncMutex& write_lock() override { return device_->write_lock(); }
  void set_sending_mass(bool on) override { device_->set_sending_mass(on); }

 private:
  std::shared_ptr<MiWearDevice> device_;
};

}  // namespace tarvelin::miwear
