#pragma once
// Helpers of the service API modules: the configuration the plug-in host uses, waiting on the plug-in
// thread for a task of the shared runtime, and plain result objects.

#include <asio/awaitable.hpp>
#include <initializer_list>
#include <string>
#include <utility>

#include "config/config_store.hpp"
#include "lib/async/runtime.hpp"
#include "pluginsystem/apis/api_support.hpp"

namespace tarvelin::plugins {

inline ConfigStore& host_config() {
  ConfigStore* config = nullptr;
  (void)with_plugin_manager([&](PluginManager& m) { config = m.host().config; });
  return config ? *config : APP_CONFIG;
}

// The asynchronous API functions block the plug-in thread until their work on the runtime has ended.
template <class T>
T wait_for(asio::awaitable<T> task) {
  return async::block_on(std::move(task));
}

// A plain object with these properties, created in this order.
inline JsValue plain_object(const ApiCall& call, std::initializer_list<std::pair<const char*, JSCValue*>> props) {
  JsValue object = JsValue::adopt(jsc_value_new_object(call.context(), nullptr, nullptr));
  for (const auto& [name, value] : props) jsc_value_object_set_property(object.get(), name, value);
  return object;
}

}  // namespace tarvelin::plugins
