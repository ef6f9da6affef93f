#pragma once
// One loaded plug-in: its manifest, folder and icon, its own engine context, and the state its script has
// registered through the native API. Lives in the PluginManager on the plug-in thread only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "pluginsystem/js/js_kit.hpp"
#include "records/plugin_records.hpp"

namespace tarvelin::plugins {

class PluginManager;

// What a plug-in's script has registered; created empty together and dropped together on disable.
struct PluginRuntimeState {
  std::vector<PluginUINode> settings_ui_nodes;
  std::map<std::string, JsValue> event_listeners;
  std::unordered_map<std::uint32_t, JsValue> timeouts;
  std::unordered_map<std::uint32_t, std::pair<JsValue, std::uint64_t>> intervals;
  std::unordered_map<std::string, JsValue> registered_functions;
  std::optional<JsValue> load_function;
};

struct Plugin {
  JsContext context;
  std::optional<JsKit> kit;  // empty in the blank context of a disabled plug-in
  PluginManifest manifest;
  std::filesystem::path path;
  std::string icon_data_url;
  bool disabled = false;
  PluginRuntimeState state;

  // Calls `fn` in this plug-in's context with `this` undefined; failure: the display text of the throw.
  Result<JsValue> call(JSCValue* fn, std::span<JSCValue* const> args) const;
  // Calls with one text argument and answers ToString of the result (or the display text of a failure).
  std::string call_with_text(JSCValue* fn, const std::string& text) const;

  // Reads the folder's manifest and icon and builds a context with the console, the timers, the globals
  // and the API object. Errors: "read manifest failed: <path>", "failed to deserialize manifest", "Plugin
  // icon read failed" (each over its cause), "register timers failed: ", "register apis failed: ".
  static Result<std::unique_ptr<Plugin>> setup_context(const std::filesystem::path& dir,
                                                       PluginManager& manager);
  // setup_context, registration under the manifest's name, then (unless disabled) the entry script and the
  // load function. A plug-in whose script fails stays registered.
  static Result<void> load(PluginManager& manager, const std::filesystem::path& dir);
};

// Drops the plug-in's script world: a blank context and empty runtime state.
void reset_plugin(Plugin& plugin);

}  // namespace tarvelin::plugins
