#pragma once
// A connection's network sharing: the set-up (queues, capture, meters, tunnel device and the three tasks
// bandwidth meter, send loop and stack) and the one entry point of the receive path, input(packet).
// The session knows nothing of the device: the link is two functions and a few facts.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "miwear/network_stack/ip_stack.hpp"
#include "miwear/network_stack/meter/run_bandwidth_meter.hpp"
#include "miwear/network_stack/tun_device.hpp"

namespace tarvelin::network_stack {

struct NetworkLink {
  // Sends one packet to the watch (channel NetWork, unencrypted) and waits until it is written.
  PacketSend send;
  // Whether the device has authenticated; nothing is relayed before.
  std::function<asio::awaitable<bool>()> authenticated;
  std::string device_addr;
  std::uint16_t mtu = 800;
};

struct NetworkOptions {
  // Folder of the capture file; none: no capture.
  std::optional<std::filesystem::path> capture_dir;
  bool allow_local_destinations = false;
  SpeedSink speed = emit_network_speed;
  // Starts a task of the connection; default: the shared runtime.
  std::function<void(asio::awaitable<void>)> spawn;
};

class NetworkSession {
 public:
  // Builds everything and starts the tasks; each of them ends on DISCONNECT_BROADCAST. A capture that
  // cannot be opened is logged and the session runs without one.
  static std::shared_ptr<NetworkSession> start(NetworkLink link, NetworkOptions options);
  ~NetworkSession();

  // One NetWork packet from the watch, in link order: a DHCP request is answered here (the reply written
  // by a task of its own, never awaited); anything else is
  // queued for the stack, waiting while the queue is full. False when the stack no longer takes packets.
  asio::awaitable<bool> input(Packet packet);
  // Closes the inbound queue (the device went away); the stack then winds down.
  void close();

 private:
  NetworkLink link_;
  std::function<void(asio::awaitable<void>)> spawn_;
  std::shared_ptr<PacketChannel> inbound_;
};

}  // namespace tarvelin::network_stack
