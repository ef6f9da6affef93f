#pragma once
// Helpers shared by the API modules: reaching the calling plug-in's record and sending front-end events.

#include <string>
#include <string_view>

#include "app/events.hpp"
#include "pluginsystem/apis/api_module.hpp"
#include "pluginsystem/thread/plugin_thread.hpp"

namespace tarvelin::plugins {

// Runs `op(Plugin&)` on the calling plug-in's record; false when the manager or the plug-in is missing.
template <class F>
bool with_calling_plugin(const ApiCall& call, F&& op) {
  bool found = false;
  (void)with_plugin_manager([&](PluginManager& m) {
    if (Plugin* p = m.find_plugin(call.plugin())) {
      op(*p);
      found = true;
    }
  });
  return found;
}

// Emits `name` with `payload` when a shell is set; an emit failure is the call's failure text.
template <class Payload>
NativeResult emit_to_front_end(const ApiCall& call, std::string_view name, const Payload& payload) {
  Shell* shell = nullptr;
  (void)with_plugin_manager([&](PluginManager& m) { shell = m.host().shell ? m.host().shell() : nullptr; });
  if (shell) {
    if (auto sent = emit_event(*shell, name, payload); !sent.ok()) return sent.error();
  }
  return call.undefined();
}

// The text of argument 0, or `missing` when there is none.
inline Result<std::string> first_text(const ApiCall& call, const char* missing) {
  if (call.size() < 1) return CoreError::message(missing);
  return call.text(0);
}

}  // namespace tarvelin::plugins
