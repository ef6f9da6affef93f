#pragma once
// The program's link opener: a Unix socket for "unix:" addresses (the simulated watch), the BLE central
// or the classic serial-port plug-in for the others.

#include <asio/awaitable.hpp>
#include <string>

#include "config/app_config.hpp"
#include "lib/error.hpp"
#include "miwear/transport/bt_device.hpp"

namespace tarvelin::bt {

// A LinkOpener: opens the link to `address` with the transport link_kind_for picks.
asio::awaitable<Result<BTDevice>> connect_link(std::string address, ConnectType connect_type);

}  // namespace tarvelin::bt
