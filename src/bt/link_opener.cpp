/*
 * Turns an address and a connect type into an open device. BLE and serial-port links are left
 * entirely to their own openers; the socket link is assembled here from its transport.
 */
#include "bt/link_opener.hpp"

#include "app/globals.hpp"
#include "bt/bluez/ble_link.hpp"
#include "miwear/transport/socket_transport.hpp"
#include "plugins/btclassic-spp/spp_link.hpp"

namespace tarvelin::bt {

asio::awaitable<Result<BTDevice>> connect_link(std::string address, ConnectType connect_type) {
  switch (link_kind_for(address, connect_type)) {
    case LinkKind::Ble:
      co_return co_await connect_ble_link(std::move(address));
    case LinkKind::Spp: {
      // Looked up for each connection, so a missing plug-in fails SPP links only.
      auto spp = spp_plugin();
      if (!spp.ok()) co_return std::move(spp).error();
      co_return co_await connect_spp_link(**spp, std::move(address));
    }
    case LinkKind::Socket:
      break;
  }
  // The address is not moved yet, because the device record takes it below.
  auto transport = co_await miwear::connect_socket_transport(address);
  if (!transport) co_return std::move(transport).error();
  BTDevice device;
  device.kind = LinkKind::Socket;
  device.address = std::move(address);
  device.transport = std::move(*transport);
  co_return device;
}

}  // namespace tarvelin::bt
