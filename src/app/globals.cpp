#include "app/globals.hpp"

namespace tarvelin {

SetOnce<Shell*> APP_HANDLE("APP_HANDLE");
SetOnce<JobSender> PLUGIN_REQUEST_SENDER("PLUGIN_REQUEST_SENDER");
SetOnce<BtclassicSpp*> SPP_PLUGIN("SPP_PLUGIN");

Result<Shell*> app_handle() {
  if (auto* h = APP_HANDLE.get()) return *h;
  return CoreError::message("APP_HANDLE 未初始化");
}

Result<BtclassicSpp*> spp_plugin() {
  if (auto* s = SPP_PLUGIN.get()) return *s;
  return CoreError::message("SPP_PLUGIN has not been initialized");
}

}  // namespace tarvelin
