#pragma once
// The serial-port branch of opening a link: the classic plug-in opens an RFCOMM channel to the watch and
// the link carries its bytes.

#include <asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "miwear/transport/bt_device.hpp"
#include "plugins/btclassic-spp/btclassic_spp.hpp"

namespace tarvelin::bt {

// Waits at most `open_wait` for the channel to open ("SPP connection failed or timed out").
asio::awaitable<Result<BTDevice>> connect_spp_link(
    BtclassicSpp& spp, std::string address, std::chrono::milliseconds open_wait = std::chrono::seconds(30));

}  // namespace tarvelin::bt
