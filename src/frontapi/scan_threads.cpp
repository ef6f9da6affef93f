/*
 * Runs a device scan on a detached thread and sends what it finds to a front-end channel. The
 * connect type picks the transport: SPP goes through the classic Bluetooth plug-in, any other type
 * through the BLE central. Stopping addresses the transport, not the thread, as no thread handle
 * is kept.
 */
#include "frontapi/scan_threads.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "app/globals.hpp"
#include "bt/device/ble_batch_channel.hpp"
#include "bt/device/ble_central.hpp"
#include "bt/scan/bt_scan.hpp"
#include "logger/log.hpp"
#include "plugins/btclassic-spp/btclassic_spp.hpp"

namespace tarvelin::frontapi {

namespace {
constexpr const char* kTarget = "app_lib::frontapi";
// Batches the central may queue before it waits for the scan thread.
constexpr std::size_t kBatchQueue = 16;

// A result that cannot be sent is logged and the scan goes on.
bt::ScanSink channel_sink(Channel cb) {
  return [cb = std::move(cb)](const nlohmann::ordered_json& devices) {
    if (auto sent = cb.send(devices); !sent.ok()) {
      TLOG_WARN(kTarget, "scan result not delivered: {}", sent.error().full_text());
    }
  };
}

template <class Body>
Result<void> start_thread(Body body) {
  // Only a failure to start is caught. The detached body must own what it uses, and an exception
  // leaving it would end the process.
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return CoreError::message(std::string("Cannot start the scan: ") + e.what());
  }
  return ok();
}
}  // namespace

Result<void> start_scan_thread(ConnectType type, Channel cb, std::chrono::milliseconds duration) {
  if (type == ConnectType::SPP) {
    auto spp = spp_plugin();
    if (!spp.ok()) return std::move(spp).error();
    return start_thread([spp = *spp, sink = channel_sink(std::move(cb)), duration] {
      bt::spp_scan_thread(*spp, sink, duration);
    });
  }
  // Here the central is only checked for presence.
  auto central = ble_handler();
  if (!central.ok()) return std::move(central).error();
  auto [tx, rx] = make_ble_batch_channel(kBatchQueue);
  // mutable lets the body move its captures out, which works because it runs once.
  return start_thread(
      [sink = channel_sink(std::move(cb)), tx = std::move(tx), rx = std::move(rx), duration]() mutable {
        bt::ble_scan_thread(std::move(sink), std::move(tx), std::move(rx), duration);
      });
}

asio::awaitable<Result<void>> stop_scan(ConnectType type) {
  if (type == ConnectType::SPP) {
    auto spp = spp_plugin();
    if (!spp.ok()) co_return std::move(spp).error();
    co_return (*spp)->stop_scan();
  }
  auto central = ble_handler();
  if (!central.ok()) co_return std::move(central).error();
  co_return co_await (*central)->stop_discovery();
}

}  // namespace tarvelin::frontapi
