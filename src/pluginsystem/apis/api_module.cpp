/*
 * Collects API modules and turns them into the script object `Tarvelin`. Modules added at run time
 * sit in a mutex-guarded list beside the core ones; installation copies both and wraps each
 * function in a permission check before exposing it. A module registered after that copy does not
 * reach the context being built.
 */
#include "pluginsystem/apis/api_module.hpp"

#include <algorithm>
#include <mutex>

#include "pluginsystem/apis/core_apis.hpp"
#include "pluginsystem/utils/permission.hpp"

namespace tarvelin::plugins {
namespace {

struct Registry {
  std::mutex m;
  std::vector<ApiModule> extra;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::vector<ApiModule> all_modules() {
  std::vector<ApiModule> out = core_api_modules();
  // The lock covers only the copying, so the caller can walk the result without holding it.
  std::lock_guard lock(registry().m);
  out.insert(out.end(), registry().extra.begin(), registry().extra.end());
  return out;
}

}  // namespace

JsValue ApiCall::string(std::string_view s) const {
  GBytes* bytes = g_bytes_new(s.data(), s.size());
  JsValue v = JsValue::adopt(jsc_value_new_string_from_bytes(ctx_, bytes));
  g_bytes_unref(bytes);
  return v;
}

void register_api_module(ApiModule module) {
  if (std::find(std::begin(kApiNamespaces), std::end(kApiNamespaces), module.ns) ==
      std::end(kApiNamespaces)) {
    return;
  }
  std::lock_guard lock(registry().m);
  registry().extra.push_back(std::move(module));
}

Result<void> install_api_object(const JsKit& kit, const std::string& plugin) {
  const auto modules = all_modules();
  JsValue api = kit.new_object();
  for (std::string_view ns : kApiNamespaces) {
    JsValue object = kit.new_object();
    // Several modules may share a namespace, so each pass scans the whole list; a namespace no
    // module fills still becomes an empty object.
    for (const auto& module : modules) {
      if (module.ns != ns) continue;
      for (const auto& f : module.functions) {
        // Captures are copies because the handler outlives this loop. The permission check runs at
        // each call, not at installation.
        NativeHandler handler = [plugin, permission = std::string(ns), f](
                                    JSCContext* ctx, std::span<JSCValue* const> args) -> NativeResult {
          if (f.needs_permission) {
            if (auto allowed = check_permission(plugin, permission); !allowed.ok()) return allowed.error();
          }
          ApiCall call(ctx, plugin, args);
          return f.handler(call);
        };
        auto fn = kit.native_function(f.name, f.length, f.kind, std::move(handler));
        if (!fn.ok()) return fn.error();
        kit.define(object.get(), f.name, fn->get(), true, false, true);
      }
    }
    kit.define(api.get(), std::string(ns), object.get(), true, true, true);
  }
  JsValue global = JsValue::adopt(jsc_context_get_global_object(kit.context()));
  // Defined last, so a function that fails to build leaves the global object without `Tarvelin`.
  kit.define(global.get(), "Tarvelin", api.get(), false, false, false);
  return {};
}

}  // namespace tarvelin::plugins
