#pragma once
// The BLE central seam: what the program asks of the BLE shell plug-in's handler. The BlueZ implementation
// sits behind it; tests use a fake.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bt/device/ble_batch_channel.hpp"
#include "lib/error.hpp"

namespace tarvelin {

struct BleCharacteristic {
  std::string uuid;  // lower-case 8-4-4-4-12 text
  std::vector<std::string> flags;
};

struct BleService {
  std::string uuid;
  std::vector<BleCharacteristic> characteristics;
};

using BleNotification = std::function<void(std::span<const std::uint8_t>)>;

class BleCentral {
 public:
  virtual ~BleCentral() = default;

  // Starts discovering every advertising device (no filter). Found devices go to `sender` in batches from
  // the central's own tasks, going on after this completes. Completes once the adapter reports that
  // discovery has started, or with the reason it did not (Bluetooth off, no adapter).
  virtual asio::awaitable<Result<void>> start_discovery(BleBatchSender sender) = 0;
  // Stops the discovery; the senders of running discoveries are dropped, which ends their channels.
  virtual asio::awaitable<Result<void>> stop_discovery() = 0;

  // Connects to the peripheral at `address` (one at a time: a new connect replaces the old one) and
  // completes once its services are resolved.
  virtual asio::awaitable<Result<void>> connect(std::string address) = 0;
  // The connected peripheral, none when nothing is connected.
  virtual std::optional<BlePeripheral> connected_peripheral() = 0;
  // The connected peripheral's services and their characteristics, in the central's order.
  virtual asio::awaitable<Result<std::vector<BleService>>> discover_services() = 0;
  // Hands every notification of the characteristic to `on_value`, in order, on the central's delivery
  // thread (the bytes are lent for the call). Blocks the caller for one short request to the central.
  virtual Result<void> subscribe(const std::string& chara_uuid, BleNotification on_value) = 0;
  // Called once when the connected peripheral's link goes away without a disconnect asked for here.
  virtual void set_link_lost_listener(std::function<void(CoreError)> listener) = 0;
  // One write without response to the characteristic.
  virtual asio::awaitable<Result<void>> write(std::string chara_uuid, std::vector<std::uint8_t> bytes) = 0;
  // Disconnects the connected peripheral; completes when the disconnection is seen.
  virtual asio::awaitable<Result<void>> disconnect() = 0;
};

// Installs the handler the BLE shell plug-in built, replacing any before it; null removes it.
void install_ble_central(std::shared_ptr<BleCentral> central);

// The installed handler. When none is installed, the factory (when one is set) is asked again, so that an
// adapter that appears after start-up is found, and its failure is the answer; without a factory,
// "BLE plug-in is not set up".
Result<std::shared_ptr<BleCentral>> ble_handler();

// Builds a central when a usable adapter exists now, else says why not.
using BleCentralFactory = std::function<Result<std::shared_ptr<BleCentral>>()>;
void set_ble_central_factory(BleCentralFactory factory);

}  // namespace tarvelin
