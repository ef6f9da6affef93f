#pragma once
// The permission rule of the native API: a namespace's functions run only for a plug-in whose manifest lists
// that namespace by its exact name. "debug" is never granted, and a plug-in that lists it is refused every
// namespace it does not list.

#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::plugins {

// The rule over a manifest's list (null: the plug-in was not found). Failures: "debug permission are
// disabled in release build", "permission denied: " + the name.
Result<void> decide_permission(const std::vector<std::string>* granted, std::string_view permission);

// The rule for the plug-in `plugin` of the manager in PLUGIN_MANAGER (an empty slot is logged with
// "PluginManager TLS not set" and counts as not found).
Result<void> check_permission(const std::string& plugin, std::string_view permission);

}  // namespace tarvelin::plugins
