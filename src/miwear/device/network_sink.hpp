#pragma once
// NetworkSink: where the receive path hands the watch's IPv4 packets (the NetWork channel). Network
// sharing implements it and installs it on the connected device; without one the packets are dropped
// (and still acknowledged).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <span>

#include "miwear/packet/link_packet.hpp"

namespace tarvelin::miwear {

class MiWearDevice;

class NetworkSink {
 public:
  virtual ~NetworkSink() = default;
  // Answers the packet when it is a DHCP request (through the device's pool) and returns true; such a
  // packet goes no further.
  virtual asio::awaitable<bool> answer_dhcp(MiWearDevice& device, std::span<const std::uint8_t> packet) = 0;
  // Hands the packet to the user-space stack, waiting while its queue is full; false when the stack no
  // longer takes packets (dropped, and logged by the sink).
  virtual asio::awaitable<bool> feed_stack(Bytes packet) = 0;
};

}  // namespace tarvelin::miwear
