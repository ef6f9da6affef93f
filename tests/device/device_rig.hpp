#pragma once
// One MiWearDevice over a ScriptedTransport, listening with the program's receive handler: the test
// plays the watch by hand. settle() waits until the receive loop has handled everything delivered.

#include <memory>

#include "device_test_env.hpp"
#include "miwear/device/connect.hpp"
#include "miwear/device/connection_tasks.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/receive/receive_path.hpp"
#include "miwear/transport/bt_device.hpp"
#include "scripted_transport.hpp"

namespace tarvelin::test_util {

inline miwear::DeviceOptions fast_device_options() {
  miwear::DeviceOptions options;
  options.piece_delay = [] { return std::chrono::milliseconds(0); };
  options.reply_timeout = std::chrono::milliseconds(200);
  return options;
}

inline asio::awaitable<void> store_keys(miwear::MiWearDevice& device, SecurityKeys keys) {
  (co_await device.write_state())->sec_keys = std::move(keys);
}

class ScriptedDeviceRig {
 public:
  explicit ScriptedDeviceRig(std::size_t max_frame_size = 244,
                             miwear::DeviceOptions options = fast_device_options())
      : link_(std::make_shared<ScriptedTransport>(max_frame_size)) {
    bt::BTDevice bt;
    bt.address = "scripted";
    bt.transport = link_;
    auto state = miwear::initial_device_state(bt, "watch");
    device_ = miwear::MiWearDevice::create(std::move(bt), std::move(state), std::move(options));
    (void)link_->subscribe(miwear::make_receive_handler(device_));
    idle_tasks_ = miwear::live_connection_tasks();
  }
  ~ScriptedDeviceRig() {
    device_.reset();
    eventually([&] { return miwear::live_connection_tasks() + 3 <= idle_tasks_; });
  }

  ScriptedTransport& link() { return *link_; }
  miwear::MiWearDevice& device() { return *device_; }
  std::shared_ptr<miwear::MiWearDevice> shared() { return device_; }

  // True once the receive loop has handled every chunk delivered so far and only the device's own
  // tasks (pool worker, receive loop, disconnect watcher) are left.
  bool settle() {
    return eventually(
        [&] { return device_->receive_queue().drained() && miwear::live_connection_tasks() <= idle_tasks_; });
  }

 private:
  std::shared_ptr<ScriptedTransport> link_;
  std::shared_ptr<miwear::MiWearDevice> device_;
  std::size_t idle_tasks_ = 0;
};

}  // namespace tarvelin::test_util
