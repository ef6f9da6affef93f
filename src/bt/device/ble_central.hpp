#pragma once
// The BLE central seam: what the program asks of the BLE shell plug-in's handler. The BlueZ implementation
// sits behind it; tests use a fake.

#include <asio/awaitable.hpp>
#include <memory>

#include "bt/device/ble_batch_channel.hpp"
#include "lib/error.hpp"

namespace tarvelin {

class BleCentral {
 public:
  virtual ~BleCentral() = default;

  // Starts discovering every advertising device (no filter). Found devices go to `sender` in batches from
  // the central's own tasks, going on after this completes. Completes once the adapter reports that
  // discovery has started, or with the reason it did not (Bluetooth off, no adapter).
  virtual asio::awaitable<Result<void>> start_discovery(BleBatchSender sender) = 0;
};

// Installs the handler the BLE shell plug-in built, replacing any before it; null removes it.
void install_ble_central(std::shared_ptr<BleCentral> central);

// The installed handler, or "BLE plug-in is not set up" when the plug-in was never added.
Result<std::shared_ptr<BleCentral>> ble_handler();

}  // namespace tarvelin
