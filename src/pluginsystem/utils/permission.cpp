/*
 * Checks a plug-in's manifest list for a permission; the decision itself works on a copied list,
 * without the manager. An unreachable manager or unknown plug-in ends in a refusal.
 */
#include "pluginsystem/utils/permission.hpp"

#include <algorithm>

#include "logger/log.hpp"
#include "pluginsystem/thread/plugin_thread.hpp"

namespace tarvelin::plugins {

Result<void> decide_permission(const std::vector<std::string>* granted, std::string_view permission) {
  const CoreError debug_refused = CoreError::message("debug permission are disabled in release build");
  if (permission == "debug") return debug_refused;
  if (granted) {
    const bool holds = std::find(granted->begin(), granted->end(), permission) != granted->end();
    if (holds) return {};
    // Reached only for an unlisted name: with "debug" and "a" listed, "a" passes above and "b"
    // gets the debug message.
    if (std::find(granted->begin(), granted->end(), "debug") != granted->end()) return debug_refused;
  }
  return CoreError::message("permission denied: " + std::string(permission));
}

Result<void> check_permission(const std::string& plugin, std::string_view permission) {
  std::vector<std::string> granted;
  bool found = false;
  auto looked = with_plugin_manager([&](PluginManager& m) {
    if (Plugin* p = m.find_plugin(plugin)) {
      // Copied because the list is used after the borrow has ended.
      granted = p->manifest.permissions;
      found = true;
    }
  });
  if (!looked.ok()) TLOG_ERROR("app_lib::pluginsystem::utils", "PluginManager TLS not set");
  return decide_permission(found ? &granted : nullptr, permission);
}

}  // namespace tarvelin::plugins
