/*
 * Builds the default settings around the resolved data directory and hands JSON reading and
 * writing to the records layer.
 */
#include "config/app_config.hpp"

namespace tarvelin {

std::string default_plugin_dir(const Result<AppPaths>& paths) {
  std::string base(kFallbackDataDir);
  if (paths.ok() && !paths->data_dir.empty()) {
    std::string dir = paths->data_dir.string();
    // Invalid UTF-8 does not survive lossy_utf8 unchanged, so such a path keeps the ./data base;
    // /srv/app passes and gives /srv/app/plugins.
    if (lossy_utf8(dir) == dir) base = std::move(dir);
  }
  return base + "/plugins";
}

AppConfig default_app_config(const Result<AppPaths>& paths) {
  AppConfig config;
  config.plugin_dir = default_plugin_dir(paths);
  return config;
}

AppConfig default_app_config() { return default_app_config(AppPaths::from_environment()); }

std::string write_app_config(const AppConfig& config, records::JsonLayout layout) {
  return records::write_json(config, layout);
}

Result<AppConfig> read_app_config(std::string_view text, const AppConfig& defaults) {
  return records::read_json(text, defaults);
}

}  // namespace tarvelin
