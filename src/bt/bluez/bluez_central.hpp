#pragma once
// The BLE central on BlueZ's D-Bus API: discovery with the LE transport filter, connect and service
// resolution, notifications through StartNotify (PropertiesChanged on Value), writes without response.

#include <chrono>
#include <memory>

#include "bt/bluez/bluez_bus.hpp"
#include "bt/device/ble_central.hpp"

namespace tarvelin::bt::bluez {

struct BluezCentralOptions {
  // How often a running discovery sends what it found since the last batch.
  std::chrono::milliseconds batch_interval{500};
  // Waits of a connect: for the device to be found, and for its services to resolve.
  std::chrono::milliseconds find_timeout{8000};
  std::chrono::milliseconds resolve_timeout{20000};
};

// The adapter a central uses: the first one that is powered. Fails with "No Bluetooth adapter is
// available" or "Bluetooth adapter <path> is powered off".
Result<std::string> usable_adapter(BluezBus& bus);

std::shared_ptr<BleCentral> make_bluez_central(std::shared_ptr<BluezBus> bus,
                                               BluezCentralOptions options = {});

}  // namespace tarvelin::bt::bluez
