/*
 * Carries out the front end's scan, connect, disconnect, handshake and status requests by calling
 * the miwear layer and turning its results into JSON. A command reads its arguments first, then
 * fetches the connected device if it needs one, awaits the operation and passes on the first error
 * it meets. Success without data is answered with null. The device is fetched anew in each call
 * and not kept here, while the connect type and the paired devices live in the shared
 * configuration.
 */
#include "frontapi/device_commands.hpp"

#include <memory>
#include <string>
#include <vector>

#include "frontapi/device_answer.hpp"
#include "frontapi/scan_threads.hpp"
#include "miwear/device/auth/start_auth.hpp"
#include "miwear/device/connect.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/device/hello.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/device/miwear_service_device.hpp"
#include "miwear/device/system/system_service.hpp"
#include "miwear/device/thirdpartyapp/app_callback.hpp"
#include "miwear/network_stack/device_network.hpp"
#include "pluginsystem/apis/services/service_apis.hpp"

namespace tarvelin::frontapi {
namespace {

using Json = nlohmann::ordered_json;

const char* charge_status_name(std::optional<std::int32_t> status) {
  // A missing status counts as 0 and so ends in the default branch, as does a number outside 1 to
  // 3: both give "Unknown".
  switch (status.value_or(0)) {
    case 1:
      return "Charging";
    case 2:
      return "NotCharging";
    case 3:
      return "Full";
    default:
      return "Unknown";
  }
}

Json system_status_answer(const pb::BatteryStatus& battery) {
  // Stays null when the watch sent no charge info, so the key is present in the answer either way;
  // a missing timestamp inside it is written as null too.
  Json charge_info = nullptr;
  if (battery.charge_info) {
    charge_info = Json::object();
    charge_info["state"] = battery.charge_info->state;
    charge_info["timestamp"] =
        battery.charge_info->timestamp ? Json(*battery.charge_info->timestamp) : Json();
  }
  Json out = Json::object();
  out["capacity"] = battery.capacity;
  out["charge_status"] = charge_status_name(battery.charge_status);
  out["charge_info"] = std::move(charge_info);
  return out;
}

Json system_info_answer(const pb::DeviceIdentity& identity) {
  Json out = Json::object();
  out["serial_number"] = identity.serial_number;
  out["firmware_version"] = identity.firmware_version;
  out["imei"] = identity.imei;
  out["model"] = identity.model;
  return out;
}

}  // namespace

Answer miwear_scan_command(CommandCall& call) {
  FRONTAPI_ARG(cb, call.args.channel("cb"));
  const ConnectType type = call.ctx.config->read([](const AppConfig& config) { return config.connect_type; });
  // The channel moves into the scan thread, which goes on sending after this command has answered.
  // An error here means that the scan could not be started.
  auto started = start_scan_thread(type, std::move(cb), call.ctx.scan_duration);
  if (!started.ok()) return std::move(started).error();
  return nullptr;
}

asio::awaitable<Answer> miwear_stop_scan_command(CommandCall& call) {
  const ConnectType type = call.ctx.config->read([](const AppConfig& config) { return config.connect_type; });
  auto stopped = co_await stop_scan(type);
  if (!stopped.ok()) co_return std::move(stopped).error();
  co_return nullptr;
}

asio::awaitable<Answer> miwear_connect_command(CommandCall& call) {
  FRONTAPI_CO_ARG(addr, call.args.text("addr"));
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  miwear::ConnectOptions options;
  options.open_link = call.ctx.open_link;
  options.connect_type = call.ctx.config->read([](const AppConfig& config) { return config.connect_type; });
  options.start_services = network_stack::start_network_sharing;
  // Connects messages from apps on the watch to the plugin system. Neither lambda captures
  // anything, so both can be called long after this coroutine has ended.
  options.register_callbacks = [](miwear::MiWearDevice& device) {
    miwear::register_app_callbacks(device, [](std::string package, std::vector<std::uint8_t> data) {
      return plugins::deliver_qaic_message(std::move(package), std::move(data));
    });
  };
  // The options must be complete by now, since they are moved into the call. The connected device
  // is not part of the answer; miwear_get_state reads it.
  auto connected = co_await miwear::connect_device(std::move(addr), std::move(name), std::move(options));
  if (!connected.ok()) co_return std::move(connected).error();
  co_return nullptr;
}

asio::awaitable<Answer> miwear_disconnect_command(CommandCall&) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  auto done = co_await (*device)->disconnect();
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

asio::awaitable<Answer> miwear_remove_device_command(CommandCall& call) {
  FRONTAPI_CO_ARG(addr, call.args.text("addr"));
  // Decided before the disconnect below, while the entry is still stored. With A and B paired and
  // A current, removing B skips the disconnect and leaves A as the current device, while removing
  // A disconnects first and then clears both places.
  const bool is_current = call.ctx.config->read(
      [&](const AppConfig& config) { return config.current_device && config.current_device->addr == addr; });
  if (is_current) {
    // Forgetting the device goes on whether or not one is connected.
    auto device = co_await miwear::get_connected_device();
    if (device.ok()) {
      // A failed disconnect is ignored on purpose, so a device that no longer responds can still
      // be forgotten.
      auto disconnected = co_await (*device)->disconnect();
      (void)disconnected;
    }
  }
  call.ctx.config->update([&](AppConfig& config) {
    std::erase_if(config.paired_devices, [&](const MiWearState& d) { return d.addr == addr; });
    // Compared again instead of using is_current, because the configuration may have changed while
    // the disconnect was awaited. The erase above removes every paired entry with this address,
    // duplicates included.
    if (config.current_device && config.current_device->addr == addr) config.current_device.reset();
  });
  co_return nullptr;
}

asio::awaitable<Answer> miwear_get_state_command(CommandCall&) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  MiWearState state = co_await (*device)->state();
  // The state goes through device_answer and not straight to JSON, which is what keeps the link
  // keys out of the answer.
  co_return device_answer(state);
}

asio::awaitable<Answer> miwear_start_hello_command(CommandCall&) {
  auto sent = co_await miwear::start_hello();
  if (!sent.ok()) co_return std::move(sent).error();
  co_return nullptr;
}

asio::awaitable<Answer> miwear_start_auth_command(CommandCall& call) {
  FRONTAPI_CO_ARG(auth_key, call.args.text("authKey"));
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  // A named local, so it lives in the coroutine frame until start_auth has finished.
  miwear::MiWearServiceDevice service(*device);
  auto done = co_await miwear::start_auth(service, std::move(auth_key));
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

asio::awaitable<Answer> miwear_get_device_state_command(CommandCall&) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  // The first star unwraps the Result, the second follows the pointer to the device.
  auto status = co_await miwear::request_system_status(**device);
  if (!status.ok()) co_return std::move(status).error();
  co_return system_status_answer(*status);
}

asio::awaitable<Answer> miwear_get_device_info_command(CommandCall&) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  auto identity = co_await miwear::request_system_identity(**device);
  if (!identity.ok()) co_return std::move(identity).error();
  co_return system_info_answer(*identity);
}

asio::awaitable<Answer> miwear_debug_get_commandpool_json_table_command(CommandCall&) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  // Starts as an array, so an empty pool answers [] and not null.
  Json rows = Json::array();
  for (auto& row : co_await (*device)->pool().to_json_table()) rows.push_back(std::move(row));
  co_return rows;
}

}  // namespace tarvelin::frontapi
