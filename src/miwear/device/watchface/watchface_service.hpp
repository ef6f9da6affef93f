#pragma once
// Watch faces on the watch: the list is asked of the watch every time ("Watchface doesn't exsist!",
// "List doesn't exsist!", "Packet doesn't exsist!" for a reply that does not carry it); making one
// current and uninstalling one go through the command pool and finish once the watch acknowledged the
// frame. Installing is in install_watchface.hpp.

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "miwear/device/miwear_device.hpp"
#include "records/app_records.hpp"

namespace tarvelin::miwear {

asio::awaitable<Result<std::vector<WatchfaceInfo>>> list_watchfaces(MiWearDevice& device);
asio::awaitable<Result<void>> set_current_watchface(MiWearDevice& device, const std::string& watchface_id);
asio::awaitable<Result<void>> uninstall_watchface(MiWearDevice& device, const std::string& watchface_id);

}  // namespace tarvelin::miwear
