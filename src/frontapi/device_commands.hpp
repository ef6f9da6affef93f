#pragma once
// Commands that connect to the watch, run its handshakes and read what it reports about itself. All but
// miwear_scan and miwear_connect act on the connected device and fail with "No devices are connected"
// when there is none.

#include <asio/awaitable.hpp>

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

// Starts a scan thread by the configured connect type that sends arrays of BTDeviceInfo on `cb` for the
// context's scan_duration, and answers null at once. Fails with the BLE central's or SPP_PLUGIN's error
// when that transport is absent.
Answer miwear_scan_command(CommandCall& call);
// Stops the BLE discovery or the classic inquiry by connect type; the scan thread ends by itself.
asio::awaitable<Answer> miwear_stop_scan_command(CommandCall& call);

asio::awaitable<Answer> miwear_connect_command(CommandCall& call);
asio::awaitable<Answer> miwear_disconnect_command(CommandCall& call);
// Forgets the device at `addr`: disconnects first when it is the current device, then drops it from the
// paired list and as current device, and saves. Answers null also when nothing was stored.
asio::awaitable<Answer> miwear_remove_device_command(CommandCall& call);
asio::awaitable<Answer> miwear_get_state_command(CommandCall& call);
asio::awaitable<Answer> miwear_start_hello_command(CommandCall& call);
asio::awaitable<Answer> miwear_start_auth_command(CommandCall& call);
// SystemStatus: capacity, charge_status, charge_info.
asio::awaitable<Answer> miwear_get_device_state_command(CommandCall& call);
// SystemInfo: serial_number, firmware_version, imei, model.
asio::awaitable<Answer> miwear_get_device_info_command(CommandCall& call);
// The connected device's queued pool commands, one row each.
asio::awaitable<Answer> miwear_debug_get_commandpool_json_table_command(CommandCall& call);

}  // namespace tarvelin::frontapi
