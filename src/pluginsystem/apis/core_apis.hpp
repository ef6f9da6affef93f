#pragma once
// The API modules that keep state in the plug-in record or the configuration, or only pass something on to
// the front end: lifecycle, event, config, ui, native and installer.

#include <string>
#include <vector>

#include "pluginsystem/apis/api_module.hpp"

namespace tarvelin::plugins {

ApiModule lifecycle_api();
ApiModule event_api();
ApiModule config_api();
ApiModule ui_api();
ApiModule native_api();
ApiModule installer_api();

// All of the above, in namespace order.
std::vector<ApiModule> core_api_modules();

// A new registered-function id: "TarvelinPluginNativeFunctionJSBinding_" and 20 letters or digits.
std::string new_native_function_id();

}  // namespace tarvelin::plugins
