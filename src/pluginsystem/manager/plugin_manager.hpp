#pragma once
// The registry of loaded plug-ins on the plug-in thread: loading the plug-in folder at start, installing
// packages, enabling, disabling and removing plug-ins, and the `updated` flag that tells the front end a
// restart is needed. It has no lock: only the plug-in thread ever reaches it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/events.hpp"
#include "app/shell.hpp"
#include "config/config_store.hpp"
#include "lib/error.hpp"
#include "pluginsystem/plugin/plugin.hpp"
#include "pluginsystem/timers/timer_queue.hpp"
#include "records/plugin_records.hpp"

namespace tarvelin::plugins {

// The services the plug-in system reaches; tests hand in their own.
struct PluginHost {
  ConfigStore* config = &APP_CONFIG;
  // The shell that front-end events go to; null while the application handle is not set.
  std::function<Shell*()> shell = [] { return current_shell(); };
  // The per-entry time limit of the engine (one script evaluation or one call into a plug-in).
  unsigned entry_time_limit_ms = 10'000;
};

class PluginManager {
 public:
  explicit PluginManager(PluginHost host = {}) : host_(std::move(host)) {}
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // Creates the folder, then loads every sub-folder; a plug-in that fails to load is logged and skipped.
  // Errors: the folder cannot be created or listed, or an entry cannot be read.
  Result<void> load_all(const std::filesystem::path& dir);
  // Unpacks the package into plugin_dir/name (through the package unpacker); sets `updated` first. The
  // plug-in runs from the next start.
  Result<void> install_abp(const std::string& name, const std::string& package_path);
  // True when the name was in disabled_plugins (every copy is removed).
  bool enable_plugin(const std::string& name);
  // True when a plug-in of that name is loaded; its scripts stop at once.
  bool disable_plugin(const std::string& name);
  // True when the plug-in existed and its folder was deleted.
  bool remove_plugin(const std::string& name);
  std::vector<PluginManifest> get_plugin_list() const;

  Plugin* find_plugin(const std::string& name);
  // Registers `plugin` under its manifest's name, replacing one of the same name; answers the stored record.
  Plugin& add_plugin(std::unique_ptr<Plugin> plugin);

  bool updated() const noexcept { return updated_; }
  const std::unordered_map<std::string, std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  std::unordered_map<std::string, std::unique_ptr<Plugin>>& plugins() { return plugins_; }
  TimerQueue& timers() { return timers_; }
  const PluginHost& host() const { return host_; }

 private:
  PluginHost host_;
  std::unordered_map<std::string, std::unique_ptr<Plugin>> plugins_;
  bool updated_ = false;
  TimerQueue timers_;
};

}  // namespace tarvelin::plugins
