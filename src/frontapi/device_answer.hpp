#pragma once
// Device records and the configuration as the front end gets them. The link keys (sec_keys) stay in the
// core: they are in the stored records and config.json, never in an answer.

#include <nlohmann/json.hpp>
#include <string_view>

#include "config/app_config.hpp"
#include "lib/error.hpp"
#include "records/device_records.hpp"

namespace tarvelin::frontapi {

// name, addr, authkey, bleservice, max_frame_size, network_mtu, codename.
nlohmann::ordered_json device_answer(const MiWearState& state);
// Every key of AppConfig in order, its device records as device_answer writes them.
nlohmann::ordered_json config_answer(const AppConfig& config);
// The same from the configuration's JSON text.
Result<nlohmann::ordered_json> config_answer(std::string_view config_json);

}  // namespace tarvelin::frontapi
