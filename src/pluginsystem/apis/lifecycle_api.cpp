/*
 * Keeps the function a plug-in passes to onLoad in its record without calling it; a repeated
 * onLoad replaces the earlier function.
 */
#include "pluginsystem/apis/api_support.hpp"
#include "pluginsystem/apis/core_apis.hpp"

namespace tarvelin::plugins {

ApiModule lifecycle_api() {
  ApiFunction on_load{"onLoad", 1, NativeKind::kSync, [](ApiCall& call) -> NativeResult {
                        if (call.size() < 1) return CoreError::message("onLoad function args invalid");
                        if (!call.is_function(0)) {
                          return CoreError::message("onLoad function args[0] expected a function");
                        }
                        JsValue fn = JsValue::share(call.arg(0));
                        // Takes the replaced function out of the record, so that its reference
                        // drops only after the callback has finished.
                        std::optional<JsValue> released;
                        with_calling_plugin(call, [&](Plugin& p) {
                          released = std::exchange(p.state.load_function, std::move(fn));
                        });
                        return call.undefined();
                      }};
  return {"lifecycle", {std::move(on_load)}};
}

}  // namespace tarvelin::plugins
