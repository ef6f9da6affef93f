#pragma once
// The process-wide configuration: APP_CONFIG in memory, CONFIG_PATH on disk.
//
// Every change goes through update_config: the record is changed and saved under the write lock, so saves
// are serialised and an older copy is never written over a newer one; a failed save is logged, never
// reported to the caller. Every read and write of the file holds a lock file beside it, and a save merges
// in what another process wrote since (see merge_json3), so two processes sharing the file lose nothing.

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
#include "lib/error.hpp"
#include "lib/set_once.hpp"
#include "tools/unique_fd.hpp"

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
  // Writes config whole; save_merged first takes in the file's outside changes (into config too).
  Result<void> write_config(const AppConfig& config);
  Result<void> save_merged(AppConfig& config);
  Result<UniqueFd> lock_for_write();  // stops the process when called before load
  Result<void> write_text(const std::string& text);

  SetOnce<std::filesystem::path>& path_cell_;
  mutable std::shared_mutex mutex_;
  mutable std::once_flag created_;
  mutable std::optional<AppConfig> value_;         // created with the defaults on first use
  std::optional<AppConfig> defaults_;              // the defaults of the loaded folders
  std::mutex disk_m_;                              // one read or write of the file at a time
  std::optional<nlohmann::ordered_json> on_disk_;  // the file as last read or written (under disk_m_)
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
// mass_send_window, at least 1.
std::uint32_t config_mass_send_window();
// Command bodies: the record as compact JSON text, and the patch step.
std::string app_get_config();
Result<std::string> app_write_config(const nlohmann::json& patch);

}  // namespace tarvelin
