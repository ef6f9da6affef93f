/*
 * Keeps the loaded plug-ins in a map by name and applies changes to them, to the config's disabled
 * list and to the plug-in folder. Installing and enabling leave the loaded records as they are,
 * while disabling and removing act on them too. These operations set the updated flag before their
 * outcome is known, so it can be set even when they fail, and nothing here clears it.
 */
#include "pluginsystem/manager/plugin_manager.hpp"

#include <algorithm>
#include <system_error>

#include "logger/log.hpp"
#include "pluginsystem/manager/unpack.hpp"
#include "records/record.hpp"

namespace tarvelin::plugins {
namespace {

constexpr const char* kTarget = "app_lib::pluginsystem::manager";

CoreError io_error(const std::error_code& ec) { return CoreError::library(ec.message()); }

bool listed(const ConfigStore& config, const std::string& name) {
  return config.read([&](const AppConfig& c) {
    return std::find(c.disabled_plugins.begin(), c.disabled_plugins.end(), name) != c.disabled_plugins.end();
  });
}

}  // namespace

Result<void> PluginManager::load_all(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return io_error(ec);
  fs::directory_iterator it(dir, ec);
  if (ec) return io_error(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return io_error(ec);
    const fs::path path = it->path();
    // A separate error code, so an entry whose kind cannot be read is skipped instead of ending
    // the whole load.
    std::error_code kind_ec;
    if (!fs::is_directory(path, kind_ec)) continue;
    if (auto r = Plugin::load(*this, path); !r.ok()) {
      TLOG_ERROR(kTarget, "Failed to load plugin: {} error: {}", path.string(), r.error().plain_text());
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is picked up here.
  if (ec) return io_error(ec);
  return {};
}

Result<void> PluginManager::install_abp(const std::string& name, const std::string& package_path) {
  // A name that is not one folder is refused before anything changes.
  TRY_VOID(check_plugin_name(name));
  updated_ = true;
  // The folder name is copied out so that unpacking runs outside the config read.
  const std::string dir = host_.config->read([](const AppConfig& c) { return c.plugin_dir; });
  return unpack_plugin_package(dir, name, package_path);
}

bool PluginManager::enable_plugin(const std::string& name) {
  TLOG_INFO(kTarget, "Enable plugin {}", name);
  updated_ = true;
  if (!listed(*host_.config, name)) return false;
  host_.config->update([&](AppConfig& c) { std::erase(c.disabled_plugins, name); });
  TLOG_INFO(kTarget, "Enable successful");
  return true;
}

bool PluginManager::disable_plugin(const std::string& name) {
  TLOG_INFO(kTarget, "Disable plugin {}", name);
  updated_ = true;
  Plugin* p = find_plugin(name);
  if (!p) return false;
  reset_plugin(*p);
  p->disabled = true;
  if (!listed(*host_.config, name)) {
    host_.config->update([&](AppConfig& c) {
      // Checked again inside the update, because the list may have changed since the separate read
      // above; this keeps duplicates out.
      if (std::find(c.disabled_plugins.begin(), c.disabled_plugins.end(), name) == c.disabled_plugins.end()) {
        c.disabled_plugins.push_back(name);
      }
    });
  }
  TLOG_INFO(kTarget, "Disable successful");
  return true;
}

bool PluginManager::remove_plugin(const std::string& name) {
  updated_ = true;
  auto it = plugins_.find(name);
  if (it == plugins_.end()) {
    TLOG_ERROR(kTarget, "Plugin {} not found", name);
    return false;
  }
  // Ownership moves out before the erase, because the path is still needed for the deletion. The
  // plug-in stays unregistered even if deleting its folder fails.
  std::unique_ptr<Plugin> removed = std::move(it->second);
  plugins_.erase(it);
  std::error_code ec;
  std::filesystem::remove_all(removed->path, ec);
  if (ec) {
    TLOG_ERROR(kTarget, "Failed to remove plugin: {} error: {}", removed->path.string(), ec.message());
    return false;
  }
  return true;
}

std::vector<PluginManifest> PluginManager::get_plugin_list() const {
  std::vector<PluginManifest> list;
  list.reserve(plugins_.size());
  for (const auto& [name, p] : plugins_) list.push_back(p->manifest);
  TLOG_INFO(kTarget, "Get plugin list: {}", records::write_json(list));
  return list;
}

Plugin* PluginManager::find_plugin(const std::string& name) {
  auto it = plugins_.find(name);
  return it == plugins_.end() ? nullptr : it->second.get();
}

Plugin& PluginManager::add_plugin(std::unique_ptr<Plugin> plugin) {
  std::string name = plugin->manifest.name;
  auto& slot = plugins_[name];
  // The old record is destroyed only on return, when the slot already holds the new one.
  std::unique_ptr<Plugin> replaced = std::exchange(slot, std::move(plugin));
  return *slot;
}

}  // namespace tarvelin::plugins
