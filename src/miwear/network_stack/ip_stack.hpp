#pragma once
// The user-space stack on a MiWearTunDevice: the watch's TCP connections end in lwIP (behind the
// FlowTable rewrite), its UDP flows and pings are handled here, and each TCP or UDP flow is relayed
// through a socket of this computer to the same destination.
//
// - Nothing is relayed (and no ping answered) before `authenticated` says yes.
// - Destinations on loopback or on this computer's own addresses are refused unless allowed; broadcast
//   and multicast from the watch are dropped; IPv6 is dropped; the flows are capped.
// - Host connects run per flow with a timeout, never in the packet loop. A watch that reads slowly holds
//   back the host socket (data is taken from the engine only as the other side accepts it).
// - Idle flows end: TCP after 60 s, UDP after 30 s without traffic.
// - stop() (disconnect) closes every host socket and engine connection; the packet task then ends.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/async/broadcast.hpp"
#include "lib/async/disconnect.hpp"
#include "miwear/network_stack/tun_device.hpp"

namespace tarvelin::network_stack {

struct IpStackOptions {
  std::uint16_t mtu = 800;
  std::string device_addr;
  std::function<asio::awaitable<bool>()> authenticated;
  bool allow_local_destinations = false;
  std::size_t max_flows = 512;
  std::chrono::steady_clock::duration tcp_idle = std::chrono::seconds(60);
  std::chrono::steady_clock::duration udp_idle = std::chrono::seconds(30);
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(15);
};

class IpStack;

// Runs the stack until the disconnect message (or the inbound queue closes); then stops every flow.
asio::awaitable<void> run_ip_stack(std::shared_ptr<MiWearTunDevice> device, IpStackOptions options,
                                   async::BroadcastReceiver<async::DisconnectNotice> disconnect);

// How many relays run now (all stacks).
std::size_t live_relays() noexcept;

// The one thread that runs the stack, its packet loops and its relays: lwIP is one process-wide engine
// behind one lock, and keeping its callers on one thread spares a wake-up of another per packet.
asio::any_io_executor network_executor();

// Runs `task` on the network thread; the caller waits for it wherever it runs itself.
asio::awaitable<void> on_network_thread(asio::awaitable<void> task);

}  // namespace tarvelin::network_stack
