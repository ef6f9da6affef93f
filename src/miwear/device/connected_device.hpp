#pragma once
// CONNECTED_DEVICE: the one connected watch, behind an asynchronous read-write lock. Readers copy the
// shared reference and release the lock before doing anything else with the device.

#include <asio/awaitable.hpp>
#include <memory>

#include "lib/async/rw_lock.hpp"
#include "lib/error.hpp"

namespace tarvelin::miwear {

class MiWearDevice;

class ConnectedDeviceSlot {
 public:
  // The device, or null when none is connected.
  asio::awaitable<std::shared_ptr<MiWearDevice>> get();
  // The same without waiting, for code that cannot await (event listeners); null also while a writer
  // holds the slot.
  std::shared_ptr<MiWearDevice> try_get();
  // Replaces the value under the write side (waiting until all readers are gone).
  asio::awaitable<void> set(std::shared_ptr<MiWearDevice> device);
  // Empties the slot when it holds `device`; true when it did.
  asio::awaitable<bool> clear_if(const MiWearDevice* device);

 private:
  async::AsyncRwLock lock_;
  std::shared_ptr<MiWearDevice> device_;
};

// Created on first use; never destroyed.
ConnectedDeviceSlot& CONNECTED_DEVICE();

// The connected device, or "No devices are connected".
asio::awaitable<Result<std::shared_ptr<MiWearDevice>>> get_connected_device();
asio::awaitable<void> set_connected_device(std::shared_ptr<MiWearDevice> device);

// Sends one message on DISCONNECT_BROADCAST, then emits "device-disconnected" (null payload) when a
// shell is set; a failed emit is ignored.
void emit_device_disconnected();

}  // namespace tarvelin::miwear
