#pragma once
// The process-wide configuration: APP_CONFIG in memory, CONFIG_PATH on disk.
//
// Every change goes through update_config: the write lock is held only to change the record and copy it,
// and the copy is saved after the lock is released. Saves are serialised and numbered, so a copy older than
// one already written is never written over it; a failed save is logged, never reported to the caller.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>

#include "app/app_paths.hpp"
#include "config/app_config.hpp"
#include "config/save_sequencer.hpp"
#include "lib/error.hpp"
#include "lib/set_once.hpp"

namespace tarvelin {

// config.json inside the application configuration folder, or
// "app_config_dir unavailable; did you call after app was ready?" over the resolver's error.
Result<std::filesystem::path> config_path(const Result<AppPaths>& paths);

class ConfigStore {
 public:
  // path_cell receives the file's path at load and is read by every save.
  explicit ConfigStore(SetOnce<std::filesystem::path>& path_cell) : path_cell_(path_cell) {}
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // Sets the path, creates the folder, then reads the file, or writes the defaults when there is none.
  // A file that cannot be read or does not fit the record fails the load and is left as it is.
  Result<void> load(const Result<AppPaths>& paths);
  // Writes config as config.json. Stops the process when called before load (a programming error).
  Result<void> save(const AppConfig& config);
  // Applies change under the write lock, then saves a copy; a failed save is only logged.
  void update(const std::function<void(AppConfig&)>& change);

  [[nodiscard]] AppConfig snapshot() const;
  // Calls read(const AppConfig&) under the read lock; for copying single fields.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(value());
  }

  // The whole record as compact JSON text.
  [[nodiscard]] std::string to_json_text() const;
  // Merges patch into the record's JSON form and stores the result; answers the new record as compact JSON
  // text, or "invalid config patch: " + the reader's text with nothing changed. plugin_dir keeps its value:
  // it decides where plug-in code is loaded from, which the front end is not trusted to choose.
  Result<std::string> apply_patch(const nlohmann::json& patch);

 private:
  AppConfig& value() const;
  Result<void> load_file(const std::filesystem::path& path, AppConfig defaults);
  Result<void> start_with_defaults(AppConfig defaults);
  // Applies change (which may decline by returning false) and saves; the new record goes to *updated.
  bool apply(const std::function<bool(AppConfig&)>& change, AppConfig* updated);
  Result<void> save_numbered(const AppConfig& copy, std::uint64_t generation);
  Result<void> write_text(const std::string& text);

  SetOnce<std::filesystem::path>& path_cell_;
  mutable std::shared_mutex mutex_;
  mutable std::once_flag created_;
  mutable std::optional<AppConfig> value_;  // created with the defaults on first use
  std::optional<AppConfig> defaults_;       // the defaults of the loaded folders
  std::uint64_t generation_ = 0;            // numbers the copies made by update (under mutex_)
  SaveSequencer saves_;
};

extern SetOnce<std::filesystem::path> CONFIG_PATH;
extern ConfigStore APP_CONFIG;

// The operations on APP_CONFIG and CONFIG_PATH.
Result<void> load_config(const Result<AppPaths>& paths);
Result<void> save_config(const AppConfig& config);
void update_config(const std::function<void(AppConfig&)>& change);
AppConfig config_snapshot();
std::string config_cdn_setting();
std::string config_plugin_dir();
std::uint32_t config_fragments_send_delay();
// Command bodies: the record as compact JSON text, and the patch step.
std::string app_get_config();
Result<std::string> app_write_config(const nlohmann::json& patch);

}  // namespace tarvelin
