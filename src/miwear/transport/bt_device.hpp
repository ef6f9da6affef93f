#pragma once
// BTDevice: the open link to a watch, as the connected device keeps it. Whoever opens links is handed
// in from above as a LinkOpener; the code above only sees the LinkTransport seam.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "lib/error.hpp"
#include "miwear/transport/link_transport.hpp"
#include "records/device_records.hpp"

namespace tarvelin::bt {

// What carries a link: a Unix socket for "unix:" addresses (the simulated watch), else the configured
// Bluetooth transport.
enum class LinkKind { Socket, Ble, Spp };

// "unix:/path" is a Socket link whatever the connect type; any other address follows the connect type.
LinkKind link_kind_for(std::string_view address, ConnectType connect_type) noexcept;

struct BTDevice {
  LinkKind kind = LinkKind::Socket;
  std::string address;
  std::optional<std::string> name;  // as the link reports it; none over a socket
  MiWearBleCharaUuid chara;         // the watch's notify/write pair over BLE; nil otherwise
  std::shared_ptr<miwear::LinkTransport> transport;

  // The largest piece a frame write is cut into (244 over BLE, 977 over the serial port).
  std::size_t max_frame_size() const noexcept { return transport ? transport->max_frame_size() : 0; }
};

// Opens the link to `address` with the transport link_kind_for picks for it and `connect_type`.
using LinkOpener =
    std::function<asio::awaitable<Result<BTDevice>>(std::string address, ConnectType connect_type)>;

}  // namespace tarvelin::bt
