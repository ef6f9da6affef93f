#pragma once
// The watch's system service: its status (battery) and its identity, each asked of the watch every time.
// A reply of another service or member fails with the service's texts ("System doesn't exsist!",
// "Status doesn't exsist!", "Info doesn't exsist!"); one that carries nothing with "Packet doesn't
// exsist!". A request fails with the device's own error (write, "deadline has elapsed").

#include <asio/awaitable.hpp>

#include "lib/error.hpp"
#include "miwear/device/miwear_device.hpp"
#include "pb/watch.hpp"

namespace tarvelin::miwear {

asio::awaitable<Result<pb::BatteryStatus>> request_system_status(MiWearDevice& device);
asio::awaitable<Result<pb::DeviceIdentity>> request_system_identity(MiWearDevice& device);

}  // namespace tarvelin::miwear
