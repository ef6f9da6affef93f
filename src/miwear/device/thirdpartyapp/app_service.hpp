#pragma once
// Quick apps on the watch: the list is asked of the watch every time ("App doesn't exsist!", "List
// doesn't exsist!", "Packet doesn't exsist!" for a reply that does not carry it); launching and
// uninstalling go through the command pool and finish once the watch acknowledged the frame. Installing
// is in install_third_app.hpp.

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "miwear/device/miwear_device.hpp"
#include "records/app_records.hpp"

namespace tarvelin::miwear {

asio::awaitable<Result<std::vector<AppInfo>>> list_quick_apps(MiWearDevice& device);
// Opens `page` of the app (its package name and fingerprint identify it on the watch).
asio::awaitable<Result<void>> launch_quick_app(MiWearDevice& device, const AppInfo& app,
                                               const std::string& page);
asio::awaitable<Result<void>> uninstall_quick_app(MiWearDevice& device, const AppInfo& app);

}  // namespace tarvelin::miwear
