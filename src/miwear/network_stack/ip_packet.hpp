#pragma once
// IPv4, UDP, TCP and ICMP header access on bare packets, and the checksums that go with them.
//
// - parse_ipv4 checks what a reader of the header relies on (version 4, header length within the packet,
//   total length within the bytes given) and nothing else; the header checksum is not verified.
// - The setters change a field and patch the checksum it is covered by incrementally (RFC 1624), so a
//   rewritten packet stays valid without summing it again.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::network_stack {

using Ipv4 = std::array<std::uint8_t, 4>;
using Packet = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kProtoIcmp = 1;
inline constexpr std::uint8_t kProtoTcp = 6;
inline constexpr std::uint8_t kProtoUdp = 17;

std::string ipv4_text(const Ipv4& a);
std::uint32_t ipv4_u32(const Ipv4& a) noexcept;
Ipv4 ipv4_of(std::uint32_t host_order) noexcept;

inline std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline void put_be16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) noexcept {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// Where the parts of an IPv4 packet are; offsets into the packet it was parsed from.
struct Ipv4View {
  std::size_t header_len = 0;
  std::size_t total_len = 0;
  std::uint8_t protocol = 0;
  Ipv4 src{};
  Ipv4 dst{};
  bool fragment = false;  // more fragments follow or the offset is not 0
  std::size_t payload_len() const noexcept { return total_len - header_len; }
};

Result<Ipv4View> parse_ipv4(std::span<const std::uint8_t> packet);

// The ones' complement sum of the data, not yet complemented (for chaining pseudo-headers).
std::uint32_t checksum_add(std::uint32_t sum, std::span<const std::uint8_t> bytes) noexcept;
std::uint16_t checksum_fold(std::uint32_t sum) noexcept;
// The transport checksum (TCP or UDP) over the IPv4 pseudo-header and the segment.
std::uint16_t transport_checksum(const Ipv4& src, const Ipv4& dst, std::uint8_t protocol,
                                 std::span<const std::uint8_t> segment) noexcept;
// RFC 1624 eqn. 3: the checksum after a 16-bit word of the covered data went from `old_word` to `new_word`.
std::uint16_t checksum_update16(std::uint16_t checksum, std::uint16_t old_word,
                                std::uint16_t new_word) noexcept;

// Rewrites of a parsed TCP or UDP packet; each keeps the IP header checksum and the transport checksum
// valid. A UDP checksum of 0 (none sent) stays 0.
void set_src_addr(std::span<std::uint8_t> packet, const Ipv4View& ip, const Ipv4& addr) noexcept;
void set_dst_addr(std::span<std::uint8_t> packet, const Ipv4View& ip, const Ipv4& addr) noexcept;
void set_src_port(std::span<std::uint8_t> packet, const Ipv4View& ip, std::uint16_t port) noexcept;
void set_dst_port(std::span<std::uint8_t> packet, const Ipv4View& ip, std::uint16_t port) noexcept;
std::uint16_t src_port(std::span<const std::uint8_t> packet, const Ipv4View& ip) noexcept;
std::uint16_t dst_port(std::span<const std::uint8_t> packet, const Ipv4View& ip) noexcept;

// A complete IPv4 packet (20-byte header, no options, identification 0, TTL 64) around a UDP datagram.
Packet build_udp_packet(const Ipv4& src, std::uint16_t sport, const Ipv4& dst, std::uint16_t dport,
                        std::span<const std::uint8_t> payload);
// The same around an already built ICMP message (its checksum filled in by the caller).
Packet build_ipv4_packet(const Ipv4& src, const Ipv4& dst, std::uint8_t protocol,
                         std::span<const std::uint8_t> payload);

}  // namespace tarvelin::network_stack
