/*
 * Defines the three set-once cells together with the accessors that turn an empty cell into an
 * error result, so callers can pass the failure on instead of meeting a null pointer.
 */
#include "app/globals.hpp"

namespace tarvelin {

CoreError no_app_handle() { return CoreError::message(std::string(kNoAppHandleText)); }

SetOnce<Shell*> APP_HANDLE("APP_HANDLE");
SetOnce<JobSender> PLUGIN_REQUEST_SENDER("PLUGIN_REQUEST_SENDER");
SetOnce<BtclassicSpp*> SPP_PLUGIN("SPP_PLUGIN");

Result<Shell*> app_handle() {
  if (auto* h = APP_HANDLE.get()) return *h;
  return no_app_handle();
}

Result<BtclassicSpp*> spp_plugin() {
  if (auto* s = SPP_PLUGIN.get()) return *s;
  return CoreError::message("SPP_PLUGIN has not been initialized");
}

}  // namespace tarvelin
