#pragma once
// The API object `Tarvelin`: twelve namespaces, each guarded by the permission of its name. An API module
// fills one namespace with functions; the core modules are built in, and higher layers (device, network,
// providers, files) add theirs with register_api_module before the plug-in thread starts.
//
// A handler gets the call (calling plug-in, arguments, helpers) after its permission passed and answers a
// value or the failure text that the script receives as a plain string (thrown, or the promise's rejection).

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "pluginsystem/js/js_kit.hpp"

namespace tarvelin::plugins {

// The namespaces in creation order.
inline constexpr std::string_view kApiNamespaces[] = {
    "lifecycle", "event",     "network",      "config",   "device",        "ui",
    "native",    "installer", "interconnect", "provider", "thirdpartyapp", "filesystem",
};

class ApiCall {
 public:
  ApiCall(JSCContext* ctx, const std::string& plugin, std::span<JSCValue* const> args)
      : ctx_(ctx), plugin_(plugin), args_(args) {}

  JSCContext* context() const { return ctx_; }
  // The calling plug-in's manifest name.
  const std::string& plugin() const { return plugin_; }
  std::size_t size() const { return args_.size(); }
  JSCValue* arg(std::size_t i) const { return args_[i]; }
  bool is_function(std::size_t i) const { return i < args_.size() && jsc_value_is_function(args_[i]); }
  // ToString of argument i; failure: the display text of what the conversion threw.
  Result<std::string> text(std::size_t i) const { return js_to_string(ctx_, args_[i]); }

  JsValue undefined() const { return JsValue::adopt(jsc_value_new_undefined(ctx_)); }
  JsValue string(std::string_view s) const;
  JsValue boolean(bool b) const { return JsValue::adopt(jsc_value_new_boolean(ctx_, b)); }

 private:
  JSCContext* ctx_;
  const std::string& plugin_;
  std::span<JSCValue* const> args_;
};

using ApiHandler = std::function<NativeResult(ApiCall&)>;

struct ApiFunction {
  std::string name;
  unsigned length = 0;
  NativeKind kind = NativeKind::kSync;
  ApiHandler handler;
  bool needs_permission = true;  // false only where a function must work without its namespace's grant
};

struct ApiModule {
  std::string ns;  // one of kApiNamespaces
  std::vector<ApiFunction> functions;
};

// Adds a module's functions to its namespace for contexts made from now on. Call before the plug-in thread
// starts; a namespace name outside kApiNamespaces is ignored.
void register_api_module(ApiModule module);

// Builds `Tarvelin` in the context of `kit` for `plugin` and defines it (not writable, enumerable or
// configurable). Failure: the engine's text.
Result<void> install_api_object(const JsKit& kit, const std::string& plugin);

}  // namespace tarvelin::plugins
