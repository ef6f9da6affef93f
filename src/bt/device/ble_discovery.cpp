/*
 * Reaches the installed central through a coroutine, plus a blocking wrapper for threads outside
 * the runtime. The sender is moved along the whole way, so the caller keeps no copy of it.
 */
#include "bt/device/ble_discovery.hpp"

#include <utility>

#include "bt/device/ble_central.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin {

asio::awaitable<Result<void>> start_ble_discovery_body(BleBatchSender sender) {
  auto central = ble_handler();
  if (!central.ok()) co_return std::move(central).error();
  auto started = co_await (*central)->start_discovery(std::move(sender));
  if (!started.ok()) co_return std::move(started).error().context("Failed to start BLE discover");
  co_return ok();
}

Result<void> start_ble_discovery(BleBatchSender sender) {
  return async::block_on(start_ble_discovery_body(std::move(sender)));
}

}  // namespace tarvelin
