/*
 * Lets a plug-in keep one listener per event name and run it. Adding stores a shared reference to
 * the function in the plug-in's record, removing erases it, and sending looks up the same name and
 * calls the function before returning. Only the caller's own record is searched, so an event sent
 * here does not reach other plug-ins.
 */
#include "logger/log.hpp"
#include "pluginsystem/apis/api_support.hpp"
#include "pluginsystem/apis/core_apis.hpp"

namespace tarvelin::plugins {
namespace {

constexpr const char* kTarget = "app_lib::pluginsystem::apis::event";

// Logs a missing manager or plug-in the way the listener functions report it.
void log_missing(const ApiCall& call) {
  // If the callback never runs there is no manager; if it runs without a match there is no such
  // plug-in. One lookup tells both cases apart.
  bool manager = false;
  bool plugin = false;
  (void)with_plugin_manager([&](PluginManager& m) {
    manager = true;
    plugin = m.find_plugin(call.plugin()) != nullptr;
  });
  if (!manager) {
    TLOG_ERROR(kTarget, "PluginManager TLS not set");
  } else if (!plugin) {
    TLOG_ERROR(kTarget, "Plugin '{}' not found", call.plugin());
  }
}

NativeResult add_listener(ApiCall& call) {
  if (call.size() < 2) return CoreError::message("addEventListener function args invalid");
  if (!call.is_function(1))
    return CoreError::message("addEventListener function args[1] expected a function");
  auto name = call.text(0);
  if (!name.ok()) return call.undefined();
  JsValue fn = JsValue::share(call.arg(1));
  JsValue released;
  bool stored = with_calling_plugin(call, [&](Plugin& p) {
    auto& slot = p.state.event_listeners[*name];
    // A second add for a name replaces the first listener. The old value moves out to `released`,
    // so its reference drops after the record access has ended.
    released = std::exchange(slot, std::move(fn));
  });
  if (!stored) log_missing(call);
  return call.undefined();
}

NativeResult remove_listener(ApiCall& call) {
  if (call.size() < 1) return CoreError::message("removeEventListener requires 1 argument");
  auto name = call.text(0);
  if (!name.ok()) return name.error();
  JsValue released;
  bool found = with_calling_plugin(call, [&](Plugin& p) {
    // An unknown event name is not an error: `found` reports the plug-in, not the listener.
    if (auto it = p.state.event_listeners.find(*name); it != p.state.event_listeners.end()) {
      released = std::move(it->second);
      p.state.event_listeners.erase(it);
    }
  });
  if (!found) log_missing(call);
  return call.undefined();
}

NativeResult send_event(ApiCall& call) {
  if (call.size() < 2) return CoreError::message("sendEvent function args invalid");
  auto name = call.text(0);
  if (!name.ok()) return name.error();
  // The listener is taken out as its own reference before it runs, so a listener may change the map.
  JsValue listener;
  const Plugin* plugin = nullptr;
  auto looked = with_plugin_manager([&](PluginManager& m) {
    if (Plugin* p = m.find_plugin(call.plugin())) {
      plugin = p;
      if (auto it = p->state.event_listeners.find(*name); it != p->state.event_listeners.end()) {
        listener = it->second;
      }
    }
  });
  if (!looked.ok()) TLOG_ERROR(kTarget, "PluginManager TLS not set");
  if (plugin && listener) {
    JSCValue* payload = call.arg(1);
    // Called outside the manager lookup, so a listener that adds or removes listeners starts its
    // own lookup. A failed call is only logged, and the sender still gets undefined.
    if (auto r = plugin->call(listener.get(), std::span<JSCValue* const>(&payload, 1)); !r.ok()) {
      TLOG_ERROR(kTarget, "event callback error: {}", r.error().plain_text());
    }
  }
  return call.undefined();
}

}  // namespace

ApiModule event_api() {
  return {"event",
          {
              {"sendEvent", 2, NativeKind::kSync, send_event},
              {"addEventListener", 2, NativeKind::kSync, add_listener},
              {"removeEventListener", 1, NativeKind::kSync, remove_listener},
          }};
}

}  // namespace tarvelin::plugins
