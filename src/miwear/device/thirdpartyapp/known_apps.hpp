#pragma once
// The quick apps the watch has announced on this connection, by package name. Safe from any thread; a lock
// is held only while one entry is read or written.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "records/app_records.hpp"

namespace tarvelin::miwear {

class KnownApps {
 public:
  // Stores the app under its package name, replacing an earlier announcement of the same package.
  void insert(AppInfo app) {
    std::unique_lock lock(m_);
    std::string key = app.package_name;
    apps_.insert_or_assign(std::move(key), std::move(app));
  }
  // The app announced under exactly this package name, if any.
  std::optional<AppInfo> find(const std::string& package_name) const {
    std::shared_lock lock(m_);
    auto it = apps_.find(package_name);
    if (it == apps_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() const {
    std::shared_lock lock(m_);
    return apps_.size();
  }

 private:
  mutable std::shared_mutex m_;
  std::unordered_map<std::string, AppInfo> apps_;
};

}  // namespace tarvelin::miwear
