#pragma once
// The start-up's Bluetooth plug-ins on BlueZ: the BLE central and "btclassic-spp", sharing one
// connection to the system bus.

#include "app/globals.hpp"
#include "app/shell_plugins.hpp"

namespace tarvelin {

// Builds the BLE plug-in; throws when bluetoothd cannot be reached or no adapter is powered. Either way
// a later scan or connect looks for an adapter again.
ShellPlugin build_bluez_ble_plugin();

// Adds "btclassic-spp" (after a successful BLE build) and answers its state.
Result<BtclassicSpp*> add_btclassic_spp_plugin(Shell& shell);

}  // namespace tarvelin
