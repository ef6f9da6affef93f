/*
 * Checks the internet checksum, and the in-place rewriting of IPv4 addresses and ports, against a
 * second and simpler sum. ip_header_valid and transport_valid run reference_sum over data that
 * includes its own checksum field, which gives zero when that checksum is right. The rewrite test
 * checks each packet before and after the change, so a badly built packet is not mistaken for a
 * bad rewrite. The parser is also given headers that it must refuse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hex_bytes.hpp"
#include "miwear/network_stack/ip_packet.hpp"
#include "tools/checksum.hpp"

namespace tarvelin::network_stack {
namespace {

using testing::from_hex;

// A checksum written apart from the code under test: a plain sum of words, folded at the end.
std::uint16_t reference_sum(const std::vector<std::uint8_t>& data) {
  // Carries gather in the wide total and are folded in afterwards: ff ff ff ff adds up to 0x1FFFE,
  // folds to 0xFFFF and complements to 0.
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < data.size(); ++i) sum += i % 2 == 0 ? data[i] * 256u : data[i];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// The low four bits of the first byte count 32-bit words, so 0x45 means 5 * 4 = 20 header bytes.
bool ip_header_valid(const Packet& p) { return reference_sum({p.begin(), p.begin() + (p[0] & 15) * 4}) == 0; }

bool transport_valid(const Packet& p) {
  const std::size_t hl = (p[0] & 15) * 4;
  // The length comes from the IP header while the bytes below run to the end of the packet, so the
  // packet must not carry trailing bytes.
  const std::size_t len = be16(p, 2) - hl;
  // The pseudo-header: both addresses (bytes 12 to 19), a zero, the protocol and the transport
  // length.
  std::vector<std::uint8_t> pseudo(p.begin() + 12, p.begin() + 20);
  pseudo.insert(pseudo.end(), {0, p[9], static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
  pseudo.insert(pseudo.end(), p.begin() + static_cast<std::ptrdiff_t>(hl), p.end());
  return reference_sum(pseudo) == 0;
}

TEST(InternetChecksum, MatchesKnownSums) {
  struct Case {
    const char* hex;
    std::uint16_t sum;
  };
  // In the second row the words add up to 0x2DDF0, which folds to 0xDDF2 and complements to
  // 0x220D. The last row is an IPv4 header with its checksum field zeroed.
  const Case cases[] = {
      {"", 0xFFFF},
      {"00 01 f2 03 f4 f5 f6 f7", 0x220D},  // the worked example of RFC 1071
      {"ff", 0x00FF},                       // an odd byte is the high half of a word
      {"ff ff ff ff", 0x0000},
      {"45 00 00 73 00 00 40 00 40 11 00 00 c0 a8 00 01 c0 a8 00 c7", 0xB861},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(internet_checksum(from_hex(c.hex)), c.sum);
  }
}

// A TCP SYN 10.1.10.2:40000 -> 93.184.216.34:443 and a UDP datagram 10.1.10.2:5353 -> 8.8.8.8:53.
Packet tcp_packet() {
  Packet p = from_hex(
      "45 00 00 2c 12 34 40 00 40 06 00 00 0a 01 0a 02 5d b8 d8 22"
      "9c 40 01 bb 00 00 00 01 00 00 00 00 60 02 ff ff 00 00 00 00 02 04 05 b4");
  // Both checksum fields are zero in the hex above, as they must be while the sums are taken.
  // Offset 36 is the 20-byte IP header plus 16 bytes into the TCP header.
  put_be16(p, 10, internet_checksum(std::span(p).first(20)));
  put_be16(p, 36,
           transport_checksum({10, 1, 10, 2}, {93, 184, 216, 34}, kProtoTcp, std::span(p).subspan(20)));
  return p;
}

TEST(Rewrite, KeepsBothChecksumsValidByAnIndependentSum) {
  struct Case {
    const char* name;
    Packet packet;
  };
  const Case cases[] = {
      {"tcp", tcp_packet()},
      {"udp", build_udp_packet({10, 1, 10, 2}, 5353, {8, 8, 8, 8}, 53, from_hex("ab cd ef"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packet p = c.packet;
    ASSERT_TRUE(ip_header_valid(p));
    ASSERT_TRUE(transport_valid(p));
    auto ip = parse_ipv4(p);
    ASSERT_TRUE(ip);
    set_dst_addr(p, *ip, {10, 1, 10, 1});
    set_dst_port(p, *ip, 1);
    set_src_port(p, *ip, 61234);
    // 255.255 is a word of all ones, which counts as zero in ones' complement arithmetic and so
    // tests the edge of an incremental update.
    set_src_addr(p, *ip, {255, 255, 0, 1});
    EXPECT_TRUE(ip_header_valid(p));
    EXPECT_TRUE(transport_valid(p));
    // Parsed again so that the addresses are read from the changed bytes and not from the earlier
    // result.
    ip = parse_ipv4(p);
    ASSERT_TRUE(ip);
    EXPECT_EQ(ipv4_text(ip->dst), "10.1.10.1");
    EXPECT_EQ(ipv4_text(ip->src), "255.255.0.1");
    EXPECT_EQ(src_port(p, *ip), 61234);
    EXPECT_EQ(dst_port(p, *ip), 1);
  }
}

TEST(Rewrite, LeavesAnAbsentUdpChecksumAbsent) {
  Packet p = build_udp_packet({10, 1, 10, 2}, 5353, {8, 8, 8, 8}, 53, from_hex("01"));
  // In UDP over IPv4 a zero checksum means that none was computed. Adjusting it for the new
  // address would turn it into a wrong one. Offset 26 is 20 + 6.
  put_be16(p, 26, 0);
  auto ip = parse_ipv4(p);
  ASSERT_TRUE(ip);
  set_dst_addr(p, *ip, {1, 2, 3, 4});
  EXPECT_EQ(be16(p, 26), 0);
  EXPECT_TRUE(ip_header_valid(p));
}

TEST(Ipv4Parse, RefusesWhatDoesNotFit) {
  struct Case {
    const char* name;
    const char* hex;
  };
  const Case cases[] = {
      {"too short", "45 00 00 14"},
      {"version 6", "60 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"header length below 20", "44 00 00 14 00 00 00 00 40 06 00 00 0a 01 0a 02 0a 01 0a 01"},
      {"total length past the bytes", "45 00 00 30 00 00 00 00 40 06 00 00 0a 01 0a 02 0a 01 0a 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_ipv4(from_hex(c.hex)));
  }
  // Bytes 6 and 7 are 20 00: more fragments follow and the offset is 0, so even a first fragment
  // must be marked.
  auto frag = parse_ipv4(from_hex("45 00 00 14 00 00 20 00 40 11 00 00 0a 01 0a 02 0a 01 0a 01"));
  ASSERT_TRUE(frag);
  EXPECT_TRUE(frag->fragment);
}

}  // namespace
}  // namespace tarvelin::network_stack
