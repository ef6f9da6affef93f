#pragma once
// Starting a BLE discovery for a scan: the installed central delivers what it finds into the scan's
// channel while the scan reads the other end.

#include <asio/awaitable.hpp>

#include "bt/device/ble_batch_channel.hpp"
#include "lib/error.hpp"

namespace tarvelin {

// Asks the installed central to discover every advertising device into `sender` and waits until it reports
// that discovery has started. Fails with ble_handler's error when no central is installed, and with
// "Failed to start BLE discover" over the central's error when discovery does not start; nothing is
// delivered then.
asio::awaitable<Result<void>> start_ble_discovery_body(BleBatchSender sender);

// The same, blocking the calling (scan) thread while the body runs on the shared runtime; never call it on
// a worker of that runtime.
Result<void> start_ble_discovery(BleBatchSender sender);

}  // namespace tarvelin
