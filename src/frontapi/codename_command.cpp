/*
 * Finds the connected watch's codename and stores it. The command asks the device for its model,
 * gets the device map from the official provider and matches the two. Only then does it write,
 * first to the live device's state and then to the configuration, so an earlier failure ends the
 * command before either is changed.
 */
#include "frontapi/codename_command.hpp"

#include "community/community_providers.hpp"
#include "community/provider/official/official_provider.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/device/system/system_service.hpp"

namespace tarvelin::frontapi {
namespace {

// The device's state with the codename, under the state's write lock; gives the new state.
asio::awaitable<MiWearState> store_codename(miwear::MiWearDevice& device, const std::string& codename) {
  auto state = co_await device.write_state();
  state->codename = codename;
  co_return *state;
}

// Replaces whole records, not just the codename, so the configuration takes over every field of
// the live state. A device whose addr is not in the configuration is not added.
void store_in_config(ConfigStore& config, const MiWearState& state) {
  config.update([&](AppConfig& c) {
    if (c.current_device && c.current_device->addr == state.addr) c.current_device = state;
    for (auto& paired : c.paired_devices) {
      if (paired.addr == state.addr) paired = state;
    }
  });
}

}  // namespace

std::optional<std::string> match_codename(const std::vector<DeviceMapEntry>& map, std::string_view model,
                                          std::string_view device_name) {
  // Two passes let an exact model match anywhere in the map win over a name match listed earlier.
  // Among name matches the first in map order wins, not the longest: with entries "Band" and then
  // "Band Pro", a device named "Band Pro 12" gets the codename of "Band".
  for (const auto& entry : map) {
    if (entry.model && *entry.model == model) return entry.item.codename;
  }
  for (const auto& entry : map) {
    if (device_name.starts_with(entry.item.name)) return entry.item.codename;
  }
  return std::nullopt;
}

asio::awaitable<Answer> miwear_get_codename_command(CommandCall& call) {
  auto device = co_await miwear::get_connected_device();
  if (!device.ok()) co_return std::move(device).error();
  auto identity = co_await miwear::request_system_identity(**device);
  if (!identity.ok()) co_return std::move(identity).error();
  auto provider = co_await find_official_provider(COMMUNITY_PROVIDERS);
  if (!provider.ok()) co_return std::move(provider).error();
  auto map = co_await (*provider)->get_device_map();
  if (!map.ok()) co_return std::move(map).error();

  const std::string name = (co_await (*device)->state()).name;
  auto codename = match_codename(*map, identity->model, name);
  if (!codename) co_return CoreError::message(kDeviceNotFoundText);
  const MiWearState state = co_await store_codename(**device, *codename);
  store_in_config(*call.ctx.config, state);
  co_return *codename;
}

}  // namespace tarvelin::frontapi
