/*
 * Stores a script function in the plug-in's record under a fresh random id and returns that id, so
 * plain text can stand for the function.
 */
#include <cstdint>
#include <random>

#include "pluginsystem/apis/api_support.hpp"
#include "pluginsystem/apis/core_apis.hpp"

namespace tarvelin::plugins {

std::string new_native_function_id() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  std::string id = "TarvelinPluginNativeFunctionJSBinding_";
  // The prefix is 38 characters long, so the finished id has 58.
  while (id.size() < 38 + 20) {
    const std::uint32_t draw = static_cast<std::uint32_t>(rng());
    // Five set top bits mean a six-bit index of 62 or 63. Drawing again, instead of wrapping
    // round, keeps the 62 characters equally likely.
    if ((draw >> 27) == 0x1f) continue;  // the top six bits would pass 61
    id.push_back(kAlphabet[draw >> 26]);
  }
  return id;
}

namespace {

NativeResult reg_native_fun(ApiCall& call) {
  std::string id = new_native_function_id();
  if (call.size() < 1) return CoreError::message("regNativeFun args[0] is missing");
  if (!call.is_function(0)) return CoreError::message("regNativeFun function args[0] expected a function");
  JsValue fn = JsValue::share(call.arg(0));
  with_calling_plugin(call,
                      [&](Plugin& p) { p.state.registered_functions.insert_or_assign(id, std::move(fn)); });
  return call.string(id);
}

}  // namespace

ApiModule native_api() { return {"native", {{"regNativeFun", 1, NativeKind::kSync, reg_native_fun}}}; }

}  // namespace tarvelin::plugins
