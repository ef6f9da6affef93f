#pragma once
// Network sharing for a connected MiWearDevice: the connect operation's start_services step, and the
// small adapter that lets the device's receive path hand its NetWork packets to the session.

#include <asio/awaitable.hpp>
#include <memory>

#include "lib/error.hpp"
#include "miwear/device/miwear_device.hpp"

namespace tarvelin::network_stack {

// Starts the session for the device (capture in "<log dir>/rslogs" when the log folder is known) and
// installs it as the device's network sink; logs "Network stack is running now.".
asio::awaitable<Result<void>> start_network_sharing(const std::shared_ptr<miwear::MiWearDevice>& device);

}  // namespace tarvelin::network_stack
