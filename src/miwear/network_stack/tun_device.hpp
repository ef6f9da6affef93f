#pragma once
// MiWearTunDevice: the tunnel between the watch's NetWork packets and the user-space stack. Two bounded
// queues (100 packets each) decouple it from the link; every packet that passes is counted in a meter
// and written to the capture.
//
// - The inbound sender waits while its queue is full, so a fast watch is held back instead of buffered.
// - write() never waits: a full outbound queue answers false (the stack offers the packet again later,
//   kick() tells it when there is room). A packet is counted and captured once, when it is taken.
// - send_loop sends one packet at a time, in order; a disconnect abandons the packet in flight only.
//   Packets already queued are taken in the same turn, so a burst costs one wake-up.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/async/broadcast.hpp"
#include "lib/async/disconnect.hpp"
#include "miwear/network_stack/dhcp/dhcp_responder.hpp"
#include "miwear/network_stack/ip_packet.hpp"
#include "miwear/network_stack/meter/bandwidth_meter.hpp"
#include "miwear/network_stack/packet_capture.hpp"

namespace tarvelin::network_stack {

inline constexpr std::size_t kTunQueueCapacity = 100;
inline constexpr std::size_t kReadBuffer = 65535;
inline constexpr auto kMeterWindow = std::chrono::seconds(5);

using PacketChannel = asio::experimental::concurrent_channel<void(asio::error_code, Packet)>;

class MiWearTunDevice {
 public:
  MiWearTunDevice(std::shared_ptr<PacketChannel> inbound, std::shared_ptr<PacketChannel> outbound,
                  SharedMeter write_meter, SharedMeter read_meter, std::optional<PacketCapture> capture);

  // The next packet from the watch (cut to 65,535 bytes), or nothing once the inbound queue is closed
  // and empty ("MiWearTunDevice channel closed").
  asio::awaitable<std::optional<Packet>> read();
  // The next packet if one is queued already, without waiting.
  std::optional<Packet> try_read();
  // Takes a packet for the watch; false when the outbound queue is full or closed.
  bool write(std::span<const std::uint8_t> packet);
  bool write(Packet&& packet);
  // Called once the outbound queue has room again after a refused write.
  void set_kick(std::function<void()> kick);
  void kick();
  void close();

 private:
  void taken(Packet& packet);

  std::shared_ptr<PacketChannel> inbound_;
  std::shared_ptr<PacketChannel> outbound_;
  SharedMeter write_meter_;
  SharedMeter read_meter_;
  std::mutex capture_mutex_;
  std::optional<PacketCapture> capture_;
  std::mutex kick_mutex_;
  std::function<void()> kick_;
  std::atomic<bool> refused_{false};
};

// Sends the outbound queue's packets over the link until the queue is closed and empty. `loop_on`, if
// given, is where the loop itself runs: a strand or an executor of one thread, since a disconnect's
// cancellation is delivered there while the loop may be running.
asio::awaitable<void> send_loop(std::shared_ptr<PacketChannel> outbound, PacketSend send,
                                std::shared_ptr<MiWearTunDevice> device,
                                async::BroadcastReceiver<async::DisconnectNotice> disconnect,
                                asio::any_io_executor loop_on = {});

}  // namespace tarvelin::network_stack
