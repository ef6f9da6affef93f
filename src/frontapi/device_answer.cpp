/*
 * Turns device records and the configuration into JSON for answers: it converts first, then erases
 * the link-key entry from each device object found, so the stored records are not touched.
 */
#include "frontapi/device_answer.hpp"

namespace tarvelin::frontapi {
namespace {

constexpr const char* kLinkKeys = "sec_keys";

// A current_device can be null in the JSON, and erase by key throws on anything but an object.
void drop_link_keys(nlohmann::ordered_json& device) {
  if (device.is_object()) device.erase(kLinkKeys);
}

nlohmann::ordered_json without_link_keys(nlohmann::ordered_json config) {
  if (auto it = config.find("current_device"); it != config.end()) drop_link_keys(*it);
  if (auto it = config.find("paired_devices"); it != config.end() && it->is_array()) {
    for (auto& device : *it) drop_link_keys(device);
  }
  return config;
}

}  // namespace

nlohmann::ordered_json device_answer(const MiWearState& state) {
  auto json = records::to_json_value(state);
  drop_link_keys(json);
  return json;
}

nlohmann::ordered_json config_answer(const AppConfig& config) {
  return without_link_keys(records::to_json_value(config));
}

Result<nlohmann::ordered_json> config_answer(std::string_view config_json) {
  // With exceptions off, unreadable text yields a discarded value instead of a throw.
  auto parsed = nlohmann::ordered_json::parse(config_json, nullptr, false);
  if (parsed.is_discarded()) return CoreError::message("the configuration's JSON text cannot be read");
  return without_link_keys(std::move(parsed));
}

}  // namespace tarvelin::frontapi
