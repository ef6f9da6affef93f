#pragma once
// The watch's DHCP server: every DHCPDISCOVER gets an offer and every DHCPREQUEST an acknowledgement of
// 10.1.10.2 on 10.1.10.0/24, with this side (10.1.10.1) as router and server. No lease table is kept.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "lib/error.hpp"
#include "miwear/network_stack/dhcp/dhcp_message.hpp"
#include "miwear/network_stack/ip_packet.hpp"

namespace tarvelin::network_stack {

inline constexpr Ipv4 kWatchAddr{10, 1, 10, 2};
inline constexpr Ipv4 kHostAddr{10, 1, 10, 1};
inline constexpr Ipv4 kSubnetMask{255, 255, 255, 0};
inline constexpr std::uint32_t kLeaseSeconds = 0x100E0000;

// The reply message for a BOOTREQUEST (fixed part from the request, a fresh set of options).
DhcpMessage dhcp_reply_message(const DhcpMessage& request);

// The complete IPv4/UDP packet (10.1.10.1:67 -> 255.255.255.255:68) the payload is to be answered with,
// or nothing when it is not a DHCP request this server answers; logs as it classifies.
std::optional<Packet> dhcp_reply_packet(std::span<const std::uint8_t> payload);

using PacketSend = std::function<asio::awaitable<Result<void>>(std::span<const std::uint8_t>)>;

// Answers the payload through `send` when it is a DHCP request and returns true (also when the send
// failed: the client retransmits); false sends nothing and leaves the payload to the stack.
asio::awaitable<bool> answer_dhcp(std::span<const std::uint8_t> payload, const PacketSend& send);

}  // namespace tarvelin::network_stack
