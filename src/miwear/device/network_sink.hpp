#pragma once
// NetworkSink: where the receive path hands the watch's IPv4 packets (the NetWork channel). Network
// sharing implements it and installs it on the connected device; without one the packets are dropped
// (and still acknowledged).

#include <asio/awaitable.hpp>

#include "miwear/packet/link_packet.hpp"

namespace tarvelin::miwear {

class NetworkSink {
 public:
  virtual ~NetworkSink() = default;
  // Takes one packet in arrival order (DHCP and everything else are the sink's own business), waiting
  // while its queue is full; false when it no longer takes packets (dropped, and logged by the sink).
  // Runs on the receive loop: it must never wait for a link write, or the watch's acknowledgements
  // behind it would wait too.
  virtual asio::awaitable<bool> input(Bytes packet) = 0;
};

}  // namespace tarvelin::miwear
