/*
 * Runs a BLE scan on the calling thread and shapes found devices of both kinds into the same JSON
 * objects. The scan starts discovery with the sending end, then loops on the receiving end and
 * passes each batch to the sink as one array.
 */
#include "bt/scan/bt_scan.hpp"

#include <utility>

#include "bt/device/ble_discovery.hpp"
#include "lib/async/runtime.hpp"
#include "logger/log.hpp"

namespace tarvelin::bt {

namespace {
constexpr const char* kTarget = "app_lib::bt::scan";
using Json = nlohmann::ordered_json;

Json device_info(const std::string& name, const std::string& addr, const char* type) {
  Json info = Json::object();
  info["name"] = name;
  info["addr"] = addr;
  info["connect_type"] = type;
  return info;
}
}  // namespace

Json ble_device_info(const BleDeviceBatch& batch) {
  Json out = Json::array();
  for (const auto& d : batch) out.push_back(device_info(d.name, d.address, "BLE"));
  return out;
}

Json spp_device_info(const std::vector<SppFoundDevice>& devices) {
  Json out = Json::array();
  // A device without a name gets an empty string, so the "name" key is present in each object.
  for (const auto& d : devices) out.push_back(device_info(d.name.value_or(""), d.addr, "SPP"));
  return out;
}

void ble_scan_thread(ScanSink sink, BleBatchSender sender, BleBatchReceiver receiver,
                     std::chrono::milliseconds duration) {
  auto started = start_ble_discovery(std::move(sender));
  if (!started) {
    // The body puts this text above the central's own reasons; a missing central has none.
    const std::string text = started.error().full_text();
    if (started.error().plain_text() == "Failed to start BLE discover") {
      TLOG_ERROR(kTarget, "{}", text);
    } else {
      TLOG_ERROR(kTarget, "Failed to start BLE discover: {}", text);
    }
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  // The clock is checked only between batches, since receive has no time limit: with 15000 ms, a
  // batch arriving at 16 s is still forwarded and then the loop ends.
  while (std::chrono::steady_clock::now() - start < duration) {
    auto batch = async::block_on(receiver.receive());
    if (!batch) break;
    sink(ble_device_info(*batch.value));
  }
  receiver.close();
}

}  // namespace tarvelin::bt
