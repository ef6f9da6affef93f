#pragma once
// The application's settings and known watches, stored as config.json.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_paths.hpp"
#include "lib/error.hpp"
#include "records/device_records.hpp"
#include "records/record.hpp"

namespace tarvelin {

// Bluetooth transport used to scan for, stop scanning and connect watches.
enum class ConnectType : std::uint8_t { BLE = 0, SPP = 1 };

template <>
struct records::UnitEnum<ConnectType> {
  static constexpr std::array<std::string_view, 2> names{"BLE", "SPP"};
};

// Values of official_community_provider_cdn that name a route; any other text is the raw-file host itself.
inline constexpr std::string_view kJsdelivrCdnToken = "jsdelivr";
inline constexpr std::string_view kMirrorCdnToken = "mirror";  // also the default

// Used as plugin_dir's base when the data directory cannot be resolved.
inline constexpr std::string_view kFallbackDataDir = "./data";

struct AppConfig {
  ConnectType connect_type = ConnectType::SPP;
  std::uint32_t fragments_send_delay = 5;  // milliseconds between written chunks
  std::string official_community_provider_cdn{kMirrorCdnToken};
  std::string plugin_dir = std::string(kFallbackDataDir) + "/plugins";
  std::vector<std::string> disabled_plugins;
  std::optional<MiWearState> current_device;
  std::vector<MiWearState> paired_devices;
  std::map<std::string, std::map<std::string, std::string>> plugin_configs;
  bool auto_install = true;         // read by the front end only
  bool disable_auto_clean = false;  // read by the front end only
  // Network sharing relays the watch's connections to loopback and this computer's own addresses.
  bool allow_local_destinations = false;
  // How many mass parts may wait for the watch's acknowledgement at once; 1 waits for each in turn.
  std::uint32_t mass_send_window = 4;
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The data directory followed by "/plugins", or "./data/plugins" when the directory is unresolved or its
// path is not valid UTF-8.
std::string default_plugin_dir(const Result<AppPaths>& paths);
// The defaults, with plugin_dir under the given data directory.
AppConfig default_app_config(const Result<AppPaths>& paths);
// The defaults, with plugin_dir under the data directory of the process environment.
AppConfig default_app_config();

template <>
struct records::Record<AppConfig> {
  static constexpr std::string_view name = "AppConfig";
  static constexpr auto fields = std::tuple{
      field("connect_type", &AppConfig::connect_type, kDefault),
      field("fragments_send_delay", &AppConfig::fragments_send_delay, kDefault),
      field("official_community_provider_cdn", &AppConfig::official_community_provider_cdn, kDefault),
      field("plugin_dir", &AppConfig::plugin_dir, kDefault),
      field("disabled_plugins", &AppConfig::disabled_plugins, kDefault),
      field("current_device", &AppConfig::current_device, kDefault),
      field("paired_devices", &AppConfig::paired_devices, kDefault),
      field("plugin_configs", &AppConfig::plugin_configs, kDefault),
      field("auto_install", &AppConfig::auto_install, kDefault),
      field("disable_auto_clean", &AppConfig::disable_auto_clean, kDefault),
      field("allow_local_destinations", &AppConfig::allow_local_destinations, kDefault),
      field("mass_send_window", &AppConfig::mass_send_window, kDefault),
  };
  static AppConfig defaults() { return default_app_config(); }
};

// config.json's text (pretty) or the front end's form (compact).
std::string write_app_config(const AppConfig& config, records::JsonLayout layout);
// Strict read of config.json's text; missing keys take the given defaults.
Result<AppConfig> read_app_config(std::string_view text, const AppConfig& defaults);

}  // namespace tarvelin
