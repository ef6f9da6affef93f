/*
 * Gives a plug-in its own settings as JSON text. Both functions find the entry by the calling
 * plug-in's name, never by an argument, and keys and values are strings throughout.
 */
#include <map>

#include "pluginsystem/apis/api_support.hpp"
#include "pluginsystem/apis/core_apis.hpp"
#include "records/record.hpp"

namespace tarvelin::plugins {
namespace {

using Settings = std::map<std::string, std::string>;

ConfigStore* config_of() {
  ConfigStore* config = nullptr;
  (void)with_plugin_manager([&](PluginManager& m) { config = m.host().config; });
  return config ? config : &APP_CONFIG;
}

NativeResult read_config(ApiCall& call) {
  auto entry = config_of()->read([&](const AppConfig& c) -> std::optional<Settings> {
    auto it = c.plugin_configs.find(call.plugin());
    if (it == c.plugin_configs.end()) return std::nullopt;
    return it->second;
  });
  // The script gets the four-character text null, which its JSON parser turns into a null value.
  if (!entry) return call.string("null");
  return call.string(records::write_json(*entry));
}

NativeResult write_config(ApiCall& call) {
  auto text = first_text(call, "writeConfig function args invalid");
  if (!text.ok()) return text.error();
  // Parsed before the update starts, so malformed text fails the call and leaves the configuration
  // untouched.
  auto settings = records::read_json<Settings>(*text);
  if (!settings.ok()) return CoreError::message(settings.error().plain_text());
  config_of()->update([&](AppConfig& c) {
    // The stored map is replaced, not merged: keys absent from the new text disappear.
    if (auto it = c.plugin_configs.find(call.plugin()); it != c.plugin_configs.end()) it->second = *settings;
  });
  return call.undefined();
}

}  // namespace

ApiModule config_api() {
  return {"config",
          {
              {"readConfig", 0, NativeKind::kSync, read_config},
              {"writeConfig", 1, NativeKind::kSync, write_config},
          }};
}

}  // namespace tarvelin::plugins
