#pragma once
// btclassic-spp: the classic-Bluetooth serial-port plug-in. Discovery runs on BlueZ's D-Bus API with the
// BR/EDR transport; a channel is opened through BlueZ's Profile1 API (RegisterProfile for the serial-port
// UUID with the candidate RFCOMM channel, ConnectProfile), and bluetoothd hands the open channel's socket
// to NewConnection. Received bytes and the channel's close go to the data listener.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bt/bluez/bluez_bus.hpp"
#include "bt/scan/bt_scan.hpp"
#include "lib/error.hpp"

namespace tarvelin {

// What the data listener receives: bytes, or the channel's close ("Connection closed").
struct SppLinkEvent {
  enum class Kind { Data = 0, Closed = 1 } kind = Kind::Data;
  std::vector<std::uint8_t> data;
  std::string message;
};

struct SppConnection {
  std::string addr;
  std::optional<std::string> name;
};

using SppDataListener = std::function<void(SppLinkEvent)>;
// The serial port's service record lookup: the RFCOMM channel of UUID16 0x1101 on the device, if any.
using SdpChannelLookup = std::function<std::optional<std::uint8_t>(const std::string& addr)>;

// The serial-port lookup through libbluetooth's SDP client.
std::optional<std::uint8_t> sdp_serial_port_channel(const std::string& addr);

struct BtclassicSppOptions {
  SdpChannelLookup sdp_lookup = sdp_serial_port_channel;
  // Longest wait of one channel open.
  int open_timeout_ms = 20000;
};

struct BtclassicSpp {
  virtual ~BtclassicSpp() = default;
  virtual Result<void> start_scan() = 0;
  virtual Result<void> stop_scan() = 0;
  virtual Result<std::vector<bt::SppFoundDevice>> get_scanned_devices() = 0;
  // True once a channel open was accepted; the connected callback follows when it is open.
  virtual Result<bool> connect(const std::string& addr) = 0;
  virtual Result<void> set_connected_callback(std::function<void()> callback) = 0;
  virtual Result<void> set_data_listener(SppDataListener listener) = 0;
  virtual Result<void> send(std::span<const std::uint8_t> bytes) = 0;
  virtual Result<void> disconnect() = 0;
  virtual Result<SppConnection> connected_device_info() = 0;
};

// Exports the profile object on the bus; fails when that is refused.
Result<std::shared_ptr<BtclassicSpp>> make_btclassic_spp(std::shared_ptr<bt::bluez::BluezBus> bus,
                                                         BtclassicSppOptions options = {});

}  // namespace tarvelin

namespace tarvelin::bt {
// Polls the classic plug-in's found list every second for `duration`, sending the full list each time.
void spp_scan_thread(BtclassicSpp& spp, ScanSink sink, std::chrono::milliseconds duration);
}  // namespace tarvelin::bt
