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
#include "records/record.hpp"

namespace tarvelin::plugins {

inline ConfigStore& host_config() {
  ConfigStore* config = nullptr;
  (void)with_plugin_manager([&](PluginManager& m) { config = m.host().config; });
  return config ? *config : APP_CONFIG;
}

// The texts of the first two arguments; `missing0` or `missing1` when the call has fewer.
inline Result<std::pair<std::string, std::string>> two_texts(const ApiCall& call, const char* missing0,
                                                             const char* missing1) {
  if (call.size() < 1) return CoreError::message(missing0);
  if (call.size() < 2) return CoreError::message(missing1);
  auto first = call.text(0);
  if (!first.ok()) return std::move(first).error();
  auto second = call.text(1);
  if (!second.ok()) return std::move(second).error();
  return std::pair{std::move(*first), std::move(*second)};
}

// A record from a script's JSON text; failure: the JSON reader's text.
template <class T>
Result<T> record_from(const std::string& text) {
  auto value = records::read_json<T>(text);
  if (!value.ok()) return CoreError::message(value.error().plain_text());
  return std::move(value).value();
}

// The asynchronous API functions block the plug-in thread until their work on the runtime has ended.
template <class T>
T wait_for(asio::awaitable<T> task) {
  return async::block_on(std::move(task));
}

// A plain object with these properties, created in this order.
inline JsValue plain_object(const ApiCall& call,
                            std::initializer_list<std::pair<const char*, JSCValue*>> props) {
  JsValue object = JsValue::adopt(jsc_value_new_object(call.context(), nullptr, nullptr));
  for (const auto& [name, value] : props) jsc_value_object_set_property(object.get(), name, value);
  return object;
}

}  // namespace tarvelin::plugins
