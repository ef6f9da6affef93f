#pragma once
// The process-wide cells the start-up fills once: the application handle, the way to the plug-in thread
// and the classic-Bluetooth plug-in's state.

#include "app/job_channel.hpp"
#include "app/shell.hpp"
#include "lib/set_once.hpp"

namespace tarvelin {

// The managed state of the classic-Bluetooth shell plug-in; defined by the device link.
struct BtclassicSpp;

// The running application's shell; set as the first step of the set-up hook.
extern SetOnce<Shell*> APP_HANDLE;
// The sending side of the plug-in thread's job queue; set when the plug-in system starts.
extern SetOnce<JobSender> PLUGIN_REQUEST_SENDER;
// Set at the end of a successful set-up; stays empty when the BLE plug-in could not be built.
extern SetOnce<BtclassicSpp*> SPP_PLUGIN;

// The shell in APP_HANDLE, or "APP_HANDLE 未初始化" while it is empty.
Result<Shell*> app_handle();

// The state in SPP_PLUGIN, or "SPP_PLUGIN has not been initialized" while it is empty.
Result<BtclassicSpp*> spp_plugin();

}  // namespace tarvelin
