#pragma once
// The BLE branch of opening a link: connect through the installed central, list the services, find the
// watch's notify/write characteristics, and carry the link over them.

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "bt/device/ble_central.hpp"
#include "miwear/transport/bt_device.hpp"

namespace tarvelin::bt {

// The watch's characteristics: in services whose first UUID group contains "fe95", the characteristic
// containing "005e" receives and the one containing "005f" sends; a later match replaces an earlier
// one; a role nothing matches stays nil.
MiWearBleCharaUuid find_watch_roles(const std::vector<BleService>& services);

// Fails with "Failed to connect", "No connected device" or "Failed to discover BLE services" (over the
// central's cause). Prints "Found service <uuid>" and "  Chara UUID=<uuid>" for what it finds.
asio::awaitable<Result<BTDevice>> connect_ble_link(std::string address);

}  // namespace tarvelin::bt
