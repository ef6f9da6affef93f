/*
 * Registers the service API modules once and holds the process-wide choice of how provider calls
 * reach the plug-in thread.
 */
#include "pluginsystem/apis/services/service_apis.hpp"

#include <atomic>
#include <mutex>

namespace tarvelin::plugins {
namespace {

// Null means that nothing was chosen and PLUGIN_REQUEST_SENDER applies.
std::atomic<const SetOnce<JobSender>*> requests_cell{nullptr};

}  // namespace

void register_service_api_modules() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (auto module : {device_api(), network_api(), interconnect_api(), provider_api(), thirdpartyapp_api(),
                        filesystem_api()}) {
      register_api_module(std::move(module));
    }
  });
}

// Stores the address and not a copy, so the argument must stay alive.
void use_plugin_requests(const SetOnce<JobSender>& requests) { requests_cell.store(&requests); }

const SetOnce<JobSender>& plugin_requests() {
  const SetOnce<JobSender>* cell = requests_cell.load();
  return cell ? *cell : PLUGIN_REQUEST_SENDER;
}

}  // namespace tarvelin::plugins
