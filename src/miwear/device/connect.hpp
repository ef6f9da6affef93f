#pragma once
// Connecting to a watch: open the link, build the MiWearDevice, listen to the link, record the device in
// the configuration, store it in CONNECTED_DEVICE and announce it with "device-connected".

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "lib/error.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/transport/bt_device.hpp"

namespace tarvelin::miwear {

using LinkOpener = bt::LinkOpener;

struct ConnectOptions {
  // Opens the link; handed down by the caller, which knows the transports.
  LinkOpener open_link;
  // Which Bluetooth transport the link opener uses for an address that is not a socket's.
  ConnectType connect_type = AppConfig().connect_type;
  DeviceOptions device;
  // Starts the connection's services (network sharing) once the device listens to its link. A failure
  // ends the connect; the service must then leave nothing of its own running.
  std::function<asio::awaitable<Result<void>>(const std::shared_ptr<MiWearDevice>&)> start_services;
  // Registers the device's packet callbacks (the quick-app callback) before the device is announced.
  std::function<void(MiWearDevice&)> register_callbacks;
  // The pause between disconnecting the previous device and opening the new link.
  std::chrono::milliseconds switch_pause{500};
};

// The body of miwear_connect. Connecting to the address already connected succeeds at once and changes
// nothing; another connected device is disconnected first. Fails with "连接失败: " + cause when the link
// cannot be opened, or with the cause when the old device cannot be disconnected, the link cannot be
// listened to or the services do not start; a failed connect closes the link it opened and leaves no task
// of its own running. On success the device is current_device in the configuration (and appended to
// paired_devices when its address is new), CONNECTED_DEVICE holds it, and only then "device-connected"
// is emitted. Connects run one at a time.
asio::awaitable<Result<void>> connect_device(std::string address, std::string name,
                                             ConnectOptions options = {});

// The state of a new connection: name from the link (or `name` when it reports none), its address and
// characteristics, max_frame_size of the link, network_mtu 800, no keys.
MiWearState initial_device_state(const bt::BTDevice& link, const std::string& name);

inline constexpr std::uint16_t kDefaultNetworkMtu = 800;

}  // namespace tarvelin::miwear
