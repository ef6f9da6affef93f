/*
 * Passes install requests from a script to the front end: each function takes one text and emits
 * it under its own event name without interpreting it. One helper builds them all, differing only
 * in names and messages. The list of core modules is put together here too.
 */
#include "pluginsystem/apis/api_support.hpp"
#include "pluginsystem/apis/core_apis.hpp"

namespace tarvelin::plugins {
namespace {

ApiFunction queue_function(const char* name, const char* missing, const char* event) {
  // The lambda keeps bare pointers, so `missing` and `event` must outlive the module, as string
  // literals do.
  return {name, 1, NativeKind::kSync, [missing, event](ApiCall& call) -> NativeResult {
            auto text = first_text(call, missing);
            if (!text.ok()) return text.error();
            return emit_to_front_end(call, event, *text);
          }};
}

}  // namespace

ApiModule installer_api() {
  return {"installer",
          {
              queue_function("addThirdPartyAppToQueue", "addThirdPartyAppToQueue args[0] is missing",
                             "plugin-add-third-party-app-to-queue"),
              queue_function("addWatchFaceToQueue", "addWatchFaceToQueue args[0] is missing",
                             "plugin-add-watch-face-to-queue"),
              queue_function("addFirmwareToQueue", "addFirmwareToQueue args[0] is missing",
                             "plugin-add-firmware-to-queue"),
          }};
}

std::vector<ApiModule> core_api_modules() {
  return {lifecycle_api(), event_api(), config_api(), ui_api(), native_api(), installer_api()};
}

}  // namespace tarvelin::plugins
