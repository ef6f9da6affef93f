#pragma once
// miwear_get_codename: the connected watch's model codename from the official device map, stored in the
// device's state and in the configuration's records of that device.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "community/provider/official/official_device_map.hpp"
#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

inline constexpr const char* kDeviceNotFoundText = "Device not found";

// The codename of the entry keyed by `model`; without one, of an entry whose name begins the device's
// name (byte comparison); none when neither is there.
std::optional<std::string> match_codename(const std::vector<DeviceMapEntry>& map, std::string_view model,
                                          std::string_view device_name);

asio::awaitable<Answer> miwear_get_codename_command(CommandCall& call);

}  // namespace tarvelin::frontapi
