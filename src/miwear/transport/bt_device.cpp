/*
 * Picks the link kind from the address first, so a "unix:" address overrides even a configured BLE
 * link.
 */
#include "miwear/transport/bt_device.hpp"

#include "miwear/transport/socket_transport.hpp"

namespace tarvelin::bt {

LinkKind link_kind_for(std::string_view address, ConnectType connect_type) noexcept {
  if (miwear::is_socket_link_address(address)) return LinkKind::Socket;
  return connect_type == ConnectType::BLE ? LinkKind::Ble : LinkKind::Spp;
}

}  // namespace tarvelin::bt
