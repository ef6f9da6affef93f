/*
 * Shows a script the paired devices and lets it edit an entry or disconnect. Reads work on a copy
 * of the configured list, while an edit parses the script's JSON first and then changes the stored
 * list in one update. Session keys are removed from what goes out and put back over what comes in.
 * Disconnecting takes no address: it acts on the connected device.
 */
#include <string>
#include <vector>

#include "logger/log.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/device/miwear_device.hpp"
#include "pluginsystem/apis/services/service_apis.hpp"
#include "pluginsystem/apis/services/service_support.hpp"
#include "records/record.hpp"

namespace tarvelin::plugins {
namespace {

struct GetDeviceListReturn {
  std::string name;
  std::string addr;
};

}  // namespace
}  // namespace tarvelin::plugins

// The quoted names are the JSON keys a script sees, so changing one changes the script interface.
template <>
struct tarvelin::records::Record<tarvelin::plugins::GetDeviceListReturn> {
  static constexpr std::string_view name = "GetDeviceListReturn";
  static constexpr auto fields = std::tuple{
      field("name", &tarvelin::plugins::GetDeviceListReturn::name),
      field("addr", &tarvelin::plugins::GetDeviceListReturn::addr),
  };
};

namespace tarvelin::plugins {
namespace {

std::vector<MiWearState> paired_devices() {
  // Returns a copy, so get_device_state can clear the keys in an entry without touching the
  // configuration.
  return host_config().read([](const AppConfig& c) { return c.paired_devices; });
}

NativeResult get_device_list(ApiCall& call) {
  std::vector<GetDeviceListReturn> out;
  for (const auto& d : paired_devices()) out.push_back({d.name, d.addr});
  return call.string(records::write_json(out));
}

NativeResult get_device_state(ApiCall& call) {
  auto addr = first_text(call, "getDeviceState args[0] addr is missing");
  if (!addr.ok()) return addr.error();
  for (auto& d : paired_devices()) {
    if (d.addr != *addr) continue;
    // The session keys stay in the core: a plug-in never needs them and must not be able to leak them.
    d.sec_keys.reset();
    return call.string(records::write_json(d));
  }
  return CoreError::message("getDeviceState: target device " + *addr + " not found");
}

NativeResult modify_device_state(ApiCall& call) {
  auto args = two_texts(call, "modifyDeviceState args[0] addr is missing",
                        "modifyDeviceState args[1] state is missing");
  if (!args.ok()) return args.error();
  const auto& [addr, text] = *args;
  auto state = record_from<MiWearState>(text);
  if (!state.ok()) return state.error();
  host_config().update([&](AppConfig& c) {
    // The loop does not stop at the first match, so entries sharing the address are all
    // overwritten.
    for (auto& d : c.paired_devices) {
      if (d.addr != addr) continue;
      // The stored session keys are kept: the plug-in was never shown them, so it cannot mean to change them.
      auto keys = std::move(d.sec_keys);
      // The keys must be moved out before this assignment, which replaces the whole record,
      // address included. Any keys in the script's text are then discarded.
      d = *state;
      d.sec_keys = std::move(keys);
    }
  });
  return call.undefined();
}

asio::awaitable<Result<void>> disconnect_connected() {
  auto device = co_await miwear::get_connected_device();
  // Without a connected device the lookup's error becomes the result, and disconnect is not
  // attempted.
  if (!device.ok()) co_return std::move(device).error();
  co_return co_await (*device)->disconnect();
}

NativeResult disconnect_device(ApiCall& call) {
  // A handler must return its result directly, so the coroutine is run to its end here.
  auto done = wait_for(disconnect_connected());
  if (!done.ok()) return CoreError::message(done.error().plain_text());
  return call.undefined();
}

}  // namespace

ApiModule device_api() {
  return {"device",
          {
              {"getDeviceList", 0, NativeKind::kSync, get_device_list},
              {"getDeviceState", 1, NativeKind::kSync, get_device_state},
              {"modifyDeviceState", 2, NativeKind::kSync, modify_device_state},
              {"disconnectDevice", 0, NativeKind::kPromise, disconnect_device},
          }};
}

}  // namespace tarvelin::plugins
