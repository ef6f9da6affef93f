/*
 * Keeps one settings record in memory in step with a JSON file that other processes may write too.
 * A load fills the path cell first, then takes the record from the file or creates the file from
 * the defaults. Later changes run through apply, which alters the record under mutex_ and saves it
 * with a three-way merge, using on_disk_ as the common base. The getters copy what they need under
 * the shared lock, so they see no half-made change.
 */
#include "config/config_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "config/merge_json.hpp"
#include "fs/private_file.hpp"
#include "logger/log.hpp"
#include "records/json_depth.hpp"

namespace tarvelin {
namespace {

constexpr const char* kConfigFileName = "config.json";

// For error texts only: the converted text may no longer name the real file.
std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.string()); }

}  // namespace

// Defined before APP_CONFIG, which keeps a reference to it, and so destroyed after it.
SetOnce<std::filesystem::path> CONFIG_PATH("CONFIG_PATH");
ConfigStore APP_CONFIG(CONFIG_PATH);

Result<std::filesystem::path> config_path(const Result<AppPaths>& paths) {
  if (!paths.ok())
    return paths.error().context("app_config_dir unavailable; did you call after app was ready?");
  return paths->config_dir / kConfigFileName;
}

// Callers hold mutex_, exclusively if they change the record. Readers sharing the lock may arrive
// here together, so call_once guards the creation.
AppConfig& ConfigStore::value() const {
  std::call_once(created_, [this] { value_ = default_app_config(); });
  return *value_;
}

Result<void> ConfigStore::load(const Result<AppPaths>& paths) {
  auto resolved = config_path(paths);
  if (!resolved.ok()) return std::move(resolved).error();
  path_cell_.set(*resolved);
  // Read back from the cell, so that load works on the same path as every later save.
  const std::filesystem::path& path = *path_cell_.get();
  if (path.has_parent_path()) TRY_VOID(create_private_dirs(path.parent_path()));
  {
    // A save killed half-way leaves a copy that may hold session keys; nothing else would remove it. A
    // folder that takes no lock file is read all the same.
    auto file_lock = lock_beside(path);
    // Done only with the lock held, since a temporary may otherwise belong to a save still running
    // in another process.
    if (file_lock.ok()) remove_stale_temporaries(path);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return load_file(path, default_app_config(paths));
    // Only a missing file is replaced by the defaults; one that is there but unreachable is kept.
    if (errno != ENOENT)
      return CoreError::library(os_error_text(errno)).context("read config: " + path_text(path));
  }
  // Outside the block above, because write_config takes the lock file itself and load must have
  // let go of it by then.
  return start_with_defaults(default_app_config(paths));
}

Result<void> ConfigStore::load_file(const std::filesystem::path& path, AppConfig defaults) {
  auto read_context = [&] { return "read config: " + path_text(path); };
  auto text = attach_context(read_whole_file(path, kMaxStoreFileBytes), read_context);
  if (!text.ok()) return std::move(text).error();
  // Valid text comes through the conversion unchanged, so a difference means invalid bytes.
  if (lossy_utf8(*text) != *text) {
    return CoreError::library("stream did not contain valid UTF-8").context(read_context());
  }
  auto config = read_app_config(*text, defaults);
  if (!config.ok()) return std::move(config).error();
  {
    // Every check that can refuse the file has passed by now, so a failed load changes neither
    // on_disk_ nor the record. disk_m_ is released before mutex_ is taken, because apply holds
    // mutex_ while it takes disk_m_ and the opposite nesting could deadlock.
    std::lock_guard disk(disk_m_);
    on_disk_ = nlohmann::ordered_json::parse(*text, nullptr, false);
  }
  std::unique_lock lock(mutex_);
  value() = std::move(*config);
  defaults_ = std::move(defaults);
  return ok();
}

Result<void> ConfigStore::start_with_defaults(AppConfig defaults) {
  {
    std::unique_lock lock(mutex_);
    value() = defaults;  // nothing can have changed it before the first load
    defaults_ = std::move(defaults);
  }
  // A shared lock is enough for the write, so readers carry on during the disk access. The file
  // gets whatever the record holds at this point.
  std::shared_lock lock(mutex_);
  return write_config(value());
}

Result<void> ConfigStore::write_text(const std::string& text) {
  const std::filesystem::path* path = path_cell_.get();
  return attach_context(replace_file_atomically(*path, text),
                        [&] { return "write config: " + path_text(*path); });
}

Result<void> ConfigStore::write_config(const AppConfig& config) {
  std::string text = write_app_config(config, records::JsonLayout::kPretty);
  std::lock_guard disk(disk_m_);
  auto file_lock = lock_for_write();
  if (!file_lock.ok()) return std::move(file_lock).error();
  TRY_VOID(write_text(text));
  // Updated only after a successful write: on_disk_ must describe the real file, or the next merge
  // would mistake our unsaved changes for outside ones.
  on_disk_ = nlohmann::ordered_json::parse(text, nullptr, false);
  return ok();
}

// The lock lasts as long as the returned descriptor, so a caller keeps it in a local variable
// until the file is written.
Result<UniqueFd> ConfigStore::lock_for_write() {
  auto path = path_cell_.require();
  if (!path.ok()) {
    std::fprintf(stderr, "%s\n", path.error().plain_text().c_str());
    std::abort();
  }
  if (path->has_parent_path()) TRY_VOID(create_private_dirs(path->parent_path()));
  return attach_context(lock_beside(*path), [&] { return "write config: " + path_text(*path); });
}

// Leaves the record in memory alone; only the file and on_disk_ take config.
Result<void> ConfigStore::save(const AppConfig& config) { return write_config(config); }

Result<void> ConfigStore::save_merged(AppConfig& config) {
  std::lock_guard disk(disk_m_);
  auto file_lock = lock_for_write();
  if (!file_lock.ok()) return std::move(file_lock).error();
  // Another process (a second instance, the rig) may have saved since our last read or write: its changes
  // are merged into ours instead of being written over.
  if (on_disk_ && !on_disk_->is_discarded()) {
    auto now = read_whole_file(*path_cell_.get(), kMaxStoreFileBytes);
    // A file too deeply nested to merge safely is written over, as before.
    auto theirs = now.ok() && records::json_text_depth_within(*now)
                      ? nlohmann::ordered_json::parse(*now, nullptr, false)
                      : nlohmann::ordered_json();
    // A failed read gives null and a failed parse a discarded value. Neither is an object, so in
    // both cases config is written as it stands.
    if (theirs.is_object() && theirs != *on_disk_) {
      // Say on_disk_ has a send delay of 5 and a window of 4. If config holds 5 and 8 and the file
      // now holds 10 and 4, each side changed one member and the result is 10 and 8.
      auto merged = merge_json3(*on_disk_, records::to_json_value(config), theirs);
      auto next = records::read_json_value(merged, defaults_ ? *defaults_ : default_app_config());
      if (next.ok()) {
        // A plugin_dir changed by another process is not adopted; ours goes back into the file.
        next->plugin_dir = config.plugin_dir;
        config = std::move(*next);
      } else {
        TLOG_WARN("app_lib::config", "the config file changed outside and cannot be merged: {}",
                  next.error().plain_text());
      }
    }
  }
  std::string text = write_app_config(config, records::JsonLayout::kPretty);
  TRY_VOID(write_text(text));
  // The merged text becomes the new base, so outside changes taken in now do not count as changes
  // again at the next save.
  on_disk_ = nlohmann::ordered_json::parse(text, nullptr, false);
  return ok();
}

// change runs with mutex_ held exclusively, so it must not call back into this store. When it
// declines it must leave the record untouched, as nothing here restores it.
bool ConfigStore::apply(const std::function<bool(AppConfig&)>& change, AppConfig* updated) {
  std::unique_lock lock(mutex_);
  if (!change(value())) return false;
  // The save runs under the write lock, so the record in memory takes in what the merge brought.
  if (auto saved = save_merged(value()); !saved.ok()) {
    TLOG_ERROR("app_lib::config", "failed to save config: {}", saved.error().full_text());
  }
  // Copied under the same lock, so the caller gets the record this change produced and not a later
  // writer's.
  if (updated) *updated = value();
  return true;
}

void ConfigStore::update(const std::function<void(AppConfig&)>& change) {
  apply(
      [&](AppConfig& config) {
        change(config);
        return true;
      },
      nullptr);
}

AppConfig ConfigStore::snapshot() const {
  std::shared_lock lock(mutex_);
  return value();
}

std::string ConfigStore::to_json_text() const {
  // snapshot releases the lock when it returns, so the text is built without holding up writers.
  return write_app_config(snapshot(), records::JsonLayout::kCompact);
}

Result<std::string> ConfigStore::apply_patch(const nlohmann::json& patch) {
  // merge_json_value takes one JSON type for both sides, and the record's form is the ordered one.
  const nlohmann::ordered_json ordered_patch(patch);
  std::optional<CoreError> refused;
  AppConfig updated;
  // Merging under the write lock keeps a change made by another writer meanwhile from being lost.
  bool changed = apply(
      [&](AppConfig& current) {
        nlohmann::ordered_json merged = records::to_json_value(current);
        merge_json_value(merged, ordered_patch);
        // The strict reader judges the merged whole before current is touched, so a patch with one
        // bad member changes nothing. A patch naming only mass_send_window keeps the other
        // members.
        auto next = records::read_json_value(merged, defaults_ ? *defaults_ : default_app_config());
        if (!next.ok()) {
          refused = CoreError::message("invalid config patch: " + next.error().plain_text());
          return false;
        }
        std::string plugin_dir = std::move(current.plugin_dir);
        current = std::move(*next);
        current.plugin_dir = std::move(plugin_dir);
        return true;
      },
      &updated);
  // apply returns false only when the change above declined, and that path has always filled
  // refused.
  if (!changed) return *refused;
  return write_app_config(updated, records::JsonLayout::kCompact);
}

Result<void> load_config(const Result<AppPaths>& paths) { return APP_CONFIG.load(paths); }

Result<void> save_config(const AppConfig& config) { return APP_CONFIG.save(config); }

void update_config(const std::function<void(AppConfig&)>& change) { APP_CONFIG.update(change); }

AppConfig config_snapshot() { return APP_CONFIG.snapshot(); }

std::string config_cdn_setting() {
  // The lambda returns by value, so the string is copied before read releases the lock.
  return APP_CONFIG.read([](const AppConfig& c) { return c.official_community_provider_cdn; });
}

std::string config_plugin_dir() {
  return APP_CONFIG.read([](const AppConfig& c) { return c.plugin_dir; });
}

std::uint32_t config_fragments_send_delay() {
  return APP_CONFIG.read([](const AppConfig& c) { return c.fragments_send_delay; });
}

std::uint32_t config_mass_send_window() {
  const auto window = APP_CONFIG.read([](const AppConfig& c) { return c.mass_send_window; });
  // A stored 0 is answered as 1 while the record keeps its 0; 4 stays 4.
  return window == 0 ? 1 : window;
}

std::string app_get_config() { return APP_CONFIG.to_json_text(); }

Result<std::string> app_write_config(const nlohmann::json& patch) { return APP_CONFIG.apply_patch(patch); }

}  // namespace tarvelin
