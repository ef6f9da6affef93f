#pragma once
// The scan threads behind miwear_scan: each forwards what it finds to the front end as arrays of
// BTDeviceInfo ({"name", "addr", "connect_type"}) until its time is over.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bt/device/ble_batch_channel.hpp"

namespace tarvelin::bt {

inline constexpr std::chrono::milliseconds kScanDuration{15000};

// Sends one JSON array on the scan's result channel.
using ScanSink = std::function<void(const nlohmann::ordered_json&)>;

// A found classic device (address, optional name).
struct SppFoundDevice {
  std::string addr;
  std::optional<std::string> name;
  friend bool operator==(const SppFoundDevice&, const SppFoundDevice&) = default;
};

nlohmann::ordered_json ble_device_info(const BleDeviceBatch& batch);
nlohmann::ordered_json spp_device_info(const std::vector<SppFoundDevice>& devices);

// Starts the BLE discovery into `sender`, then forwards every batch from `receiver` until a batch or the
// channel's end comes after `duration` has passed. A discovery that does not start is logged ("Failed to
// start BLE discover") and ends the scan. Blocks: run it on a thread of its own.
void ble_scan_thread(ScanSink sink, BleBatchSender sender, BleBatchReceiver receiver,
                     std::chrono::milliseconds duration);

}  // namespace tarvelin::bt
