/*
 * Holds the shared reference to the current device and announces its loss. Callers get their own
 * reference, so a device taken from the slot stays alive even if the slot is replaced or emptied
 * meanwhile. Clearing the slot and emitting the disconnect are separate calls; neither triggers
 * the other.
 */
#include "miwear/device/connected_device.hpp"

#include <utility>

#include "app/events.hpp"
#include "lib/async/disconnect.hpp"
#include "miwear/device/miwear_device.hpp"

namespace tarvelin::miwear {

asio::awaitable<std::shared_ptr<MiWearDevice>> ConnectedDeviceSlot::get() {
  auto guard = co_await lock_.read();
  co_return device_;
}

std::shared_ptr<MiWearDevice> ConnectedDeviceSlot::try_get() {
  auto guard = lock_.try_read();
  return guard ? device_ : nullptr;
}

asio::awaitable<void> ConnectedDeviceSlot::set(std::shared_ptr<MiWearDevice> device) {
  // Declared before the guard and released after the unlock, so if this was the last reference,
  // the device's destructor runs without the lock held.
  std::shared_ptr<MiWearDevice> old;
  auto guard = co_await lock_.write();
  old = std::exchange(device_, std::move(device));
  guard.unlock();
}

asio::awaitable<bool> ConnectedDeviceSlot::clear_if(const MiWearDevice* device) {
  std::shared_ptr<MiWearDevice> old;
  auto guard = co_await lock_.write();
  // Compares addresses only and never dereferences device. A newer device stored in the meantime
  // therefore stays in place.
  if (device_.get() != device) co_return false;
  old = std::move(device_);
  guard.unlock();
  co_return true;
}

ConnectedDeviceSlot& CONNECTED_DEVICE() {
  static auto* slot = new ConnectedDeviceSlot();
  return *slot;
}

asio::awaitable<Result<std::shared_ptr<MiWearDevice>>> get_connected_device() {
  auto device = co_await CONNECTED_DEVICE().get();
  if (!device) co_return CoreError::message("No devices are connected");
  co_return device;
}

asio::awaitable<void> set_connected_device(std::shared_ptr<MiWearDevice> device) {
  co_await CONNECTED_DEVICE().set(std::move(device));
}

void emit_device_disconnected() {
  // The broadcast goes first and does not depend on a shell being set.
  async::DISCONNECT_BROADCAST().send(async::DisconnectNotice{});
  if (Shell* shell = current_shell()) (void)emit_event(*shell, "device-disconnected", nullptr);
}

}  // namespace tarvelin::miwear
