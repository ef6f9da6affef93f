/*
 * Reads, rewrites and builds IPv4 packets together with their checksums. A packet goes through
 * parse_ipv4 first; the resulting view supplies the offsets that the port and address functions
 * use without checking them again. Setters change the packet bytes but not the view, whose src and
 * dst keep the values found at parsing. The builders work from the inside out: the UDP datagram
 * with its checksum, then the IP header in front.
 */
#include "miwear/network_stack/ip_packet.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tools/checksum.hpp"

namespace tarvelin::network_stack {

namespace {

constexpr std::size_t kUdpHeader = 8;

// Offset of the transport checksum field, or 0 when the protocol has none we patch.
std::size_t checksum_offset(const Ipv4View& ip) noexcept {
  // The TCP checksum sits 16 bytes into its header, so with a 20-byte IP header the result is 36.
  // A header length of at least 20 keeps 0 free to mean "none".
  if (ip.protocol == kProtoTcp && ip.payload_len() >= 20) return ip.header_len + 16;
  if (ip.protocol == kProtoUdp && ip.payload_len() >= kUdpHeader) return ip.header_len + 6;
  return 0;
}

void patch_word(std::span<std::uint8_t> p, std::size_t checksum_at, std::uint16_t old_word,
                std::uint16_t new_word, bool zero_means_none) noexcept {
  const std::uint16_t old_sum = be16(p, checksum_at);
  // In UDP a checksum of 0 says that none was sent; patching it would turn it into a wrong one.
  if (zero_means_none && old_sum == 0) return;
  std::uint16_t sum = checksum_update16(old_sum, old_word, new_word);
  // A computed 0 is stored as 0xFFFF, which is equal to it in ones' complement but does not read
  // as "no checksum".
  if (zero_means_none && sum == 0) sum = 0xFFFF;
  put_be16(p, checksum_at, sum);
}

void set_addr(std::span<std::uint8_t> p, const Ipv4View& ip, std::size_t at, const Ipv4& addr) noexcept {
  const std::size_t l4 = checksum_offset(ip);
  for (std::size_t i = 0; i < 4; i += 2) {
    const std::uint16_t old_word = be16(p, at + i);
    const auto new_word = static_cast<std::uint16_t>(addr[i] << 8 | addr[i + 1]);
    // An address is covered twice, by the IP header checksum at offset 10 and by the transport
    // checksum through the pseudo-header. Both are patched before the word is overwritten, since
    // they need its old value.
    patch_word(p, 10, old_word, new_word, false);
    if (l4) patch_word(p, l4, old_word, new_word, ip.protocol == kProtoUdp);
    put_be16(p, at + i, new_word);
  }
}

void set_port(std::span<std::uint8_t> p, const Ipv4View& ip, std::size_t at, std::uint16_t port) noexcept {
  const std::size_t l4 = checksum_offset(ip);
  // Ports are not part of the IP header checksum, so only the transport one changes. Without a
  // complete transport header the packet is left as it is.
  if (!l4) return;
  patch_word(p, l4, be16(p, at), port, ip.protocol == kProtoUdp);
  put_be16(p, at, port);
}

void put_header(Packet& out, const Ipv4& src, const Ipv4& dst, std::uint8_t protocol, std::size_t total) {
  out.assign(20, 0);
  // Version 4 and a header of 5 words, which is 20 bytes.
  out[0] = 0x45;
  put_be16(out, 2, static_cast<std::uint16_t>(total));
  out[8] = 64;
  out[9] = protocol;
  std::copy(src.begin(), src.end(), out.begin() + 12);
  std::copy(dst.begin(), dst.end(), out.begin() + 16);
  // Comes last because it sums the finished header, with the checksum field itself still zero from
  // the assign.
  put_be16(out, 10, internet_checksum(std::span(out).first(20)));
}

}  // namespace

std::string ipv4_text(const Ipv4& a) { return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]); }

std::uint32_t ipv4_u32(const Ipv4& a) noexcept {
  return std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
}

Ipv4 ipv4_of(std::uint32_t v) noexcept {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Result<Ipv4View> parse_ipv4(std::span<const std::uint8_t> p) {
  if (p.size() < 20) return CoreError::message(fmt::format("IPv4 packet too short ({} bytes)", p.size()));
  if (p[0] >> 4 != 4) return CoreError::message(fmt::format("IP version {} is not 4", p[0] >> 4));
  Ipv4View v;
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24.
  v.header_len = std::size_t{p[0] & 0x0Fu} * 4;
  v.total_len = be16(p, 2);
  // These limits keep payload_len() from wrapping below zero. Bytes beyond the total length are
  // allowed, such as padding from an Ethernet frame.
  if (v.header_len < 20 || v.header_len > v.total_len || v.total_len > p.size()) {
    return CoreError::message(fmt::format("IPv4 header length {} / total length {} do not fit {} bytes",
                                          v.header_len, v.total_len, p.size()));
  }
  v.protocol = p[9];
  std::copy_n(p.begin() + 12, 4, v.src.begin());
  std::copy_n(p.begin() + 16, 4, v.dst.begin());
  const std::uint16_t frag = be16(p, 6);
  // 0x2000 is the "more fragments" bit and 0x1FFF masks the offset; the "don't fragment" bit,
  // 0x4000, does not count.
  v.fragment = (frag & 0x2000) != 0 || (frag & 0x1FFF) != 0;
  return v;
}

std::uint32_t checksum_add(std::uint32_t sum, std::span<const std::uint8_t> b) noexcept {
  std::uint64_t s = sum;
  std::size_t i = 0;
  for (; i + 1 < b.size(); i += 2) s += static_cast<std::uint32_t>(b[i] << 8 | b[i + 1]);
  // An odd last byte is the high half of a word padded with zero: 12 34 56 (hex) sums to 0x1234 +
  // 0x5600 = 0x6834. When sums are chained, every part but the last must therefore have an even
  // length.
  if (i < b.size()) s += static_cast<std::uint32_t>(b[i] << 8);
  while (s > 0xFFFF) s = (s >> 16) + (s & 0xFFFF);
  return static_cast<std::uint32_t>(s);
}

// Adds the carries back in before complementing: 0x12345 becomes 0x2345 + 1 = 0x2346, and the
// result is 0xDCB9.
std::uint16_t checksum_fold(std::uint32_t sum) noexcept {
  while (sum > 0xFFFF) sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// To obtain a value for the checksum field, the caller leaves that field zero in the segment.
std::uint16_t transport_checksum(const Ipv4& src, const Ipv4& dst, std::uint8_t protocol,
                                 std::span<const std::uint8_t> segment) noexcept {
  const auto len = static_cast<std::uint16_t>(segment.size());
  const std::array<std::uint8_t, 12> pseudo{src[0],
                                            src[1],
                                            src[2],
                                            src[3],
                                            dst[0],
                                            dst[1],
                                            dst[2],
                                            dst[3],
                                            0,
                                            protocol,
                                            static_cast<std::uint8_t>(len >> 8),
                                            static_cast<std::uint8_t>(len)};
  return checksum_fold(checksum_add(checksum_add(0, pseudo), segment));
}

std::uint16_t checksum_update16(std::uint16_t checksum, std::uint16_t old_word,
                                std::uint16_t new_word) noexcept {
  // HC' = ~(~HC + ~m + m')
  std::uint32_t sum = static_cast<std::uint16_t>(~checksum);
  // The casts drop the high bits that ~ sets after promotion to int. For checksum 0xDCB9 and a
  // word going from 0x0A02 to 0x0A01: 0x2346 + 0xF5FD + 0x0A01 = 0x12344, folded to 0x2345,
  // complemented to 0xDCBA.
  sum += static_cast<std::uint16_t>(~old_word);
  sum += new_word;
  return checksum_fold(sum);
}

void set_src_addr(std::span<std::uint8_t> p, const Ipv4View& ip, const Ipv4& addr) noexcept {
  set_addr(p, ip, 12, addr);
}
void set_dst_addr(std::span<std::uint8_t> p, const Ipv4View& ip, const Ipv4& addr) noexcept {
  set_addr(p, ip, 16, addr);
}
void set_src_port(std::span<std::uint8_t> p, const Ipv4View& ip, std::uint16_t port) noexcept {
  set_port(p, ip, ip.header_len, port);
}
void set_dst_port(std::span<std::uint8_t> p, const Ipv4View& ip, std::uint16_t port) noexcept {
  set_port(p, ip, ip.header_len + 2, port);
}
// The view does not promise that ports exist, so the caller has to know that the payload holds at
// least 4 bytes.
std::uint16_t src_port(std::span<const std::uint8_t> p, const Ipv4View& ip) noexcept {
  return be16(p, ip.header_len);
}
std::uint16_t dst_port(std::span<const std::uint8_t> p, const Ipv4View& ip) noexcept {
  return be16(p, ip.header_len + 2);
}

Packet build_ipv4_packet(const Ipv4& src, const Ipv4& dst, std::uint8_t protocol,
                         std::span<const std::uint8_t> payload) {
  Packet out;
  put_header(out, src, dst, protocol, 20 + payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Packet build_udp_packet(const Ipv4& src, std::uint16_t sport, const Ipv4& dst, std::uint16_t dport,
                        std::span<const std::uint8_t> payload) {
  // The eight bytes start as zero, which leaves the checksum field clear for the sum below.
  Packet udp(kUdpHeader);
  put_be16(udp, 0, sport);
  put_be16(udp, 2, dport);
  // The length includes the UDP header: 300 payload bytes give 308 here and 328 as the IP total
  // length. Both fields are 16 bits wide, so the whole packet must fit in 65535 bytes.
  put_be16(udp, 4, static_cast<std::uint16_t>(kUdpHeader + payload.size()));
  udp.insert(udp.end(), payload.begin(), payload.end());
  std::uint16_t sum = transport_checksum(src, dst, kProtoUdp, udp);
  put_be16(udp, 6, sum == 0 ? 0xFFFF : sum);
  return build_ipv4_packet(src, dst, kProtoUdp, udp);
}

}  // namespace tarvelin::network_stack
