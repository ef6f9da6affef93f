#pragma once
// What the connection does with the quick-app packets the watch sends unasked: an app identity is recorded
// in the device's known apps and answered with (20, 7); an interconnect message is handed to whoever
// listens for that app. Malformed and other packets are ignored.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "miwear/device/miwear_device.hpp"
#include "pb/message.hpp"
#include "pb/watch.hpp"

namespace tarvelin::miwear {

// Delivers one message from the quick app `package` to its listeners; its outcome is not read.
using QaicDelivery =
    std::function<asio::awaitable<void>(std::string package, std::vector<std::uint8_t> data)>;

// The callback for packet type 20. It holds the device weakly, so a device its own callback refers to can
// still go away; it never blocks: the answer and the delivery each run as a task of their own.
std::function<void(const pb::WatchPacket&)> app_packet_callback(const std::shared_ptr<MiWearDevice>& device,
                                                                QaicDelivery deliver);

// Registers app_packet_callback under type 20 on the device.
void register_app_callbacks(MiWearDevice& device, QaicDelivery deliver);

}  // namespace tarvelin::miwear
