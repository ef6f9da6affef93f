#pragma once
// A DHCP message (RFC 2131 fixed part, RFC 2132 options): decoded from and encoded to its wire bytes.
//
// - decode takes the bytes after the UDP header; it fails on a message shorter than the fixed part plus
//   the magic cookie, a cookie other than 99.130.83.99, or an option that runs past the end.
// - encode writes the fixed part, the options in ascending code order and the end option 255; it fails
//   on an option longer than 255 bytes or one with the code 0 or 255.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::network_stack {

using Ipv4Addr = std::array<std::uint8_t, 4>;

inline constexpr std::uint8_t kBootRequest = 1;
inline constexpr std::uint8_t kBootReply = 2;

namespace dhcp_option {
inline constexpr std::uint8_t kSubnetMask = 1;
inline constexpr std::uint8_t kRouter = 3;
inline constexpr std::uint8_t kLeaseTime = 51;
inline constexpr std::uint8_t kMessageType = 53;
inline constexpr std::uint8_t kServerId = 54;
inline constexpr std::uint8_t kEnd = 255;
}  // namespace dhcp_option

namespace dhcp_type {
inline constexpr std::uint8_t kDiscover = 1;
inline constexpr std::uint8_t kOffer = 2;
inline constexpr std::uint8_t kRequest = 3;
inline constexpr std::uint8_t kAck = 5;
}  // namespace dhcp_type

inline constexpr Ipv4Addr kDhcpMagicCookie{99, 130, 83, 99};

struct DhcpMessage {
  std::uint8_t op = 0;
  std::uint8_t htype = 0;
  std::uint8_t hlen = 0;
  std::uint8_t hops = 0;
  std::uint32_t xid = 0;
  std::uint16_t secs = 0;
  std::uint16_t flags = 0;
  Ipv4Addr ciaddr{};
  Ipv4Addr yiaddr{};
  Ipv4Addr siaddr{};
  Ipv4Addr giaddr{};
  std::array<std::uint8_t, 16> chaddr{};
  std::array<std::uint8_t, 64> sname{};
  std::array<std::uint8_t, 128> file{};
  Ipv4Addr magic = kDhcpMagicCookie;
  std::map<std::uint8_t, std::vector<std::uint8_t>> options;

  // Option 53's value, when present with one byte.
  std::optional<std::uint8_t> message_type() const;

  static Result<DhcpMessage> decode(std::span<const std::uint8_t> bytes);
  Result<std::vector<std::uint8_t>> encode() const;
  // One line for the log: the fields that matter and every option as code=hex.
  std::string debug_text() const;
};

inline constexpr std::size_t kDhcpFixedSize = 236;

}  // namespace tarvelin::network_stack
